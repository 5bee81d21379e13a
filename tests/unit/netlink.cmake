# The netlink backend's unit tests: ARP packets and rtnetlink messages as
# bytes, no sockets. Included from tests/unit/CMakeLists.txt.
wardlyn_add_gtest(netlink_unit_test unit
    ${CMAKE_CURRENT_LIST_DIR}/arp_packet_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/netlink_messages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/echo_packet_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/router_messages_test.cpp
)
target_link_libraries(netlink_unit_test PRIVATE wardlyn_netlink)
