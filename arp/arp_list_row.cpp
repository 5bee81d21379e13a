#include "arp/arp_list_row.h"

namespace wardlyn {

std::string_view BindingKindLabel(std::uint32_t dwType) {
    switch (dwType) {
        case MIB_IPNET_TYPE_OTHER:
            return kBindOther;
        case MIB_IPNET_TYPE_DYNAMIC:
            return kBindDynamic;
        case MIB_IPNET_TYPE_STATIC:
            return kBindStatic;
        default:
            return kBindInvalid;
    }
}

}  // namespace wardlyn
