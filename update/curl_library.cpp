/*
 * Binds libcurl at run time by looking up each needed function by name and storing its address in
 * a table of pointers. Curl() hands out one such table for the whole process, set up on first use,
 * while LoadCurlLibrary only fills a table and leaves curl_global_init to its caller.
 */
#include "update/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace wardlyn {

namespace {

// Where dlsym's answer goes; false with the error when the name is missing.
template <typename Function>
Result<void> Find(void* library, const char* name, Function& function) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) return Fail(ErrorKind::NotFound, std::string("libcurl has no ") + name);
    // The cast takes its type from the field passed in and nothing checks it against the symbol,
    // so name and field must match.
    function = reinterpret_cast<Function>(symbol);
    return {};
}

Result<const CurlLibrary*> LoadAndSetUp() {
    // Static, so the pointer returned below stays valid after this function ends.
    static CurlLibrary curl;
    auto loaded = LoadCurlLibrary("libcurl.so.4");
    if (!loaded) return Fail(std::move(loaded.error()));
    curl = *loaded;
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return Fail(ErrorKind::System, "curl_global_init failed");
    }
    return &curl;
}

}  // namespace

Result<CurlLibrary> LoadCurlLibrary(const char* soname) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return Fail(ErrorKind::NotFound, std::string("cannot load ") + soname + ": " +
                                             (why != nullptr ? why : "unknown error"));
    }
    CurlLibrary curl{};
    // All lookups run before the loop starts; the first failure in list order is the one reported.
    for (Result<void> found : {Find(library, "curl_global_init", curl.global_init),
                               Find(library, "curl_easy_init", curl.easy_init),
                               Find(library, "curl_easy_setopt", curl.easy_setopt),
                               Find(library, "curl_easy_perform", curl.easy_perform),
                               Find(library, "curl_easy_getinfo", curl.easy_getinfo),
                               Find(library, "curl_easy_cleanup", curl.easy_cleanup),
                               Find(library, "curl_easy_strerror", curl.easy_strerror),
                               Find(library, "curl_slist_append", curl.slist_append),
                               Find(library, "curl_slist_free_all", curl.slist_free_all)}) {
        if (!found) return Fail(std::move(found.error()));
    }
    return curl;
}

Result<const CurlLibrary*> Curl() {
    // A failure is kept as well: later calls repeat it without trying to load again.
    static const Result<const CurlLibrary*> curl = LoadAndSetUp();
    return curl;
}

}  // namespace wardlyn
