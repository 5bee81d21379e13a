#pragma once

// The system's service as the window sees it: present or not, its published
// state, the window's three actions asked of it, and a person's word on
// which MAC is the gateway's. The window needs no privileges for any of it;
// the service asks polkit about each action.

#include <functional>
#include <string>

#include "bus/guard_answer.h"
#include "bus/guard_status.h"

namespace wardlyn {

enum class GuardAction { Protect, Lift, Clear };

class IGuardService {
public:
    // Called once with what the service answered: done, or why not.
    using Done = std::function<void(const bus::GuardAnswer& answer)>;

    virtual ~IGuardService() = default;

    // True while the service holds its name on the system bus.
    virtual bool Present() const = 0;
    // The state as the service last published it.
    virtual const bus::GuardStatus& Status() const = 0;
    // False while Status() is still the blank of a service whose published
    // state has not been read yet (it just came onto the bus).
    virtual bool StatusKnown() const { return Present(); }
    // Asks the service for an action; done is called once it answered
    // (which may take as long as the user needs for a password).
    virtual void Ask(GuardAction action, Done done) = 0;
    // Asks the service to trust mac as address's owner (a person settling a
    // conflict); done is called once it answered, as for Ask.
    virtual void Trust(const std::string& address, const std::string& mac, Done done) = 0;
    // Told after every change of presence or state.
    virtual void SetOnChange(std::function<void()> onChange) = 0;
};

}  // namespace wardlyn
