// The window's client of the service, alone: asks one action through
// DBusGuardService on the system bus (DBUS_SYSTEM_BUS_ADDRESS) as whoever
// runs it, and prints what the window would make of the answer:
//
//   window_ask Protect|Lift|Clear
//
// "answer ok" or "answer ERROR-NAME" (the refusal as the window's client
// read it), then "words TEXT" with the window's box, or "words none".

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/dbus_guard_service.h"
#include "app/refusal_words.h"

int main(int argc, char** argv) {
    using namespace wardlyn;
    if (argc != 2) return 2;
    const struct {
        const char* name;
        GuardAction action;
        AskedAction asked;
    } kActions[] = {
        {"Protect", GuardAction::Protect, AskedAction::Protect},
        {"Lift", GuardAction::Lift, AskedAction::Lift},
        {"Clear", GuardAction::Clear, AskedAction::Clear},
    };
    const auto* chosen = std::find_if(std::begin(kActions), std::end(kActions), [&](const auto& a) {
        return std::strcmp(a.name, argv[1]) == 0;
    });
    if (chosen == std::end(kActions)) return 2;
    QCoreApplication application(argc, argv);
    DBusGuardService service;
    if (!service.Present()) {
        std::printf("answer absent\n");
        return 1;
    }
    service.Ask(chosen->action, [&](const bus::GuardAnswer& answer) {
        std::printf("answer %s\n", answer.Done() ? "ok" : bus::ErrorNameOf(*answer.refusal));
        const std::optional<std::string> words = RefusalWords(chosen->asked, answer);
        std::printf("words %s\n", words ? words->c_str() : "none");
        std::fflush(stdout);
        application.quit();
    });
    // Never longer than a test waits.
    QTimer::singleShot(30000, &application, [&] { application.exit(1); });
    return application.exec();
}
