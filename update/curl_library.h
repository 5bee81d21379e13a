#pragma once

// libcurl, loaded when the first download needs it. The window links the
// download for 检查更新 but almost never downloads: linked the usual way,
// curl and the TLS and directory libraries it pulls in would keep about
// 5 MB resident in every window for the whole session.

#include <curl/curl.h>

#include "platform/error.h"

namespace wardlyn {

// The part of libcurl's API the download uses.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* curl);
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* curl);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// Loads the library of that name from the system's library folders (with
// raised privileges the loader ignores LD_LIBRARY_PATH) and finds every
// function; it stays loaded. An error names the library or the function.
Result<CurlLibrary> LoadCurlLibrary(const char* soname);

// The system's libcurl, loaded and set up (curl_global_init) on the first
// call, thread-safe; every later call answers the same.
Result<const CurlLibrary*> Curl();

}  // namespace wardlyn
