/*
 * Network interface, address and port codecs: the optional pair 616 and 878, the
 * second IE 5, flags that must be exactly 1, the one-byte port-map counts and
 * the codes and texts of the port-map, 802.1X and ARP codecs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the codecs for network interfaces, addresses, routes, ports, port maps, 802.1X and ARP at
// the points where they differ from one another. Decode rows give each IE a type and a body size,
// and the result is compared by code, log text and presence flags. Encode rows set flags or counts
// and often limit the room, so that a chosen add fails and its code and text can be compared. A
// separate test fills a port-map run beyond what its counter can hold.
class VmpNet : public FamilyTest {};

TEST_F(VmpNet, DecodersOfTheEdgeCases)
{
    // The run rows show that an absent run is handled differently from codec to codec, so one
    // decoder's rule must not be carried over to another. Static routes and optical ports return 0
    // with an empty run, network capacity and link states return BP_E_PARAM, and the port map
    // answer turns the missing 546 into BP_E_GENERAL, the 112 of the names. The port map answer is
    // itself mixed: a missing IE 8 keeps BP_E_NOTFOUND.
    const DecodeCase astCases[] = {
        {"NIC answer of a device without switch: no 616, no 878", &VMP_CreateQueryNicInfoMsg_stDesc, Dir::Rsp,
         {{5, 8}, {539, 12}, {537, 48}}, 0, nullptr,
         [](const Decoded &st) {
             // Only 539 and 537 follow the leading 5, so the link and IPv4 flags are set while the
             // other fields checked stay empty. None of these absences is an error.
             auto *pstMsg = st.As<VMP_QUERY_NIC_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stLinkInfo.u32Present, 1u);
             EXPECT_EQ(pstMsg->stIpv4.u32Present, 1u);
             EXPECT_EQ(pstMsg->stSwitchAddr.u32Present, 0u);
             EXPECT_EQ(pstMsg->stNicName.Body(), nullptr);
             EXPECT_EQ(pstMsg->stSingleNic.u32Present, 0u);
         }},
        {"NIC answer: 616 without its 878 is accepted", &VMP_CreateQueryNicInfoMsg_stDesc, Dir::Rsp,
         {{5, 8}, {616, 48}}, 0, nullptr,
         [](const Decoded &st) {
             // The pair is not enforced on decoding: 616 sets its flag even when 878 does not
             // follow, so a reader of the name has to check its body for null.
             auto *pstMsg = st.As<VMP_QUERY_NIC_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stSwitchAddr.u32Present, 1u);
             EXPECT_EQ(pstMsg->stNicName.Body(), nullptr);
         }},
        {"NIC answer: 878 is read only behind 616", &VMP_CreateQueryNicInfoMsg_stDesc, Dir::Rsp,
         {{5, 8}, {878, 32}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_NIC_INFO_MSG_S>()->stNicName.Body(), nullptr); }},
        {"NIC answer without its first 5", &VMP_CreateQueryNicInfoMsg_stDesc, Dir::Rsp, {{539, 12}}, BP_E_NOTFOUND,
         "Failed to get IE body[5]", nullptr},
        {"NIC settings: the second 5 right after the first", &VMP_CreateSetNicInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {5, 8, 0x11}, {5, 8, 0x22}, {537, 48}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SET_NIC_INFO_MSG_S>();
             // The third value in the row tells the two IE 5 apart. Reading the first one twice
             // would give 0x11 in both places; 0x22 in the second shows that the decoder moved on.
             EXPECT_EQ(pstMsg->stResCode.Body()->u8ChlID, 0x11u);
             // The flag is asserted before the body is used, so a missing second IE 5 ends the
             // test here and not in a null dereference on the next line.
             ASSERT_EQ(pstMsg->stSingleNic.u32Present, 1u);
             EXPECT_EQ(pstMsg->stSingleNic.Body()->u8ChlID, 0x22u);
         }},
        {"NIC settings: a single 5 is not read twice", &VMP_CreateSetNicInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {5, 8}, {539, 12}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_NIC_INFO_MSG_S>()->stSingleNic.u32Present, 0u); }},
        {"capacity without a NIC fails on the count", &VMP_CreateQueryNetCapacityMsg_stDesc, Dir::Rsp, {{591, 4}},
         BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"no static route decodes with count 0", &VMP_CreateQryStaticRouteInfoMsg_stDesc, Dir::Rsp, {}, 0, nullptr,
         nullptr},
        {"link states without 674 return the count's error", &VMP_CreateQryLinkStatusMsg_stDesc, Dir::Rsp, {},
         BP_E_PARAM, "Failed to get IE body[674]", nullptr},
        {"no optical port decodes with count 0", &VMP_CreateQryOpticalListMsg_stDesc, Dir::Rsp, {}, 0, nullptr,
         nullptr},
        {"port map answer without 546: 112", &VMP_CreateQueryPortMapMsg_stDesc, Dir::Rsp, {{8, 4}, {564, 4}},
         BP_E_GENERAL, "Failed to BP_QueryMsgIENum[546]", nullptr},
        {"port map answer without 8: the look-up's code", &VMP_CreateQueryPortMapMsg_stDesc, Dir::Rsp,
         {{564, 4}, {546, 52}}, BP_E_NOTFOUND, "Failed to get IE body[8]", nullptr},
        {"port map set without 545 decodes with count 0 (a switch-off names no port)",
         &VMP_CreateSetPortMapMsg_stDesc, Dir::Req, {{2, 44}, {8, 4}, {564, 4}}, 0, nullptr, nullptr},
        {"802.1X query without 6 logs in its own words", &VMP_CreateQuery8021xMsg_stDesc, Dir::Req, {{2, 44}},
         BP_E_NOTFOUND, "Failed to get IE [6]", nullptr},
        {"ARP setting without 817", &VMP_CreateSetArpMsg_stDesc, Dir::Req, {{2, 44}}, BP_E_NOTFOUND,
         "Failed to get IE [817]", nullptr},
    };
    RunDecodeCases(astCases);
}

/* The port-map runs count in one byte: a 256th entry is not representable. */
TEST_F(VmpNet, PortMapRunCountsInOneByte)
{
    // IE 8 and IE 564 come first because the port map answer needs more than its run: without 8 it
    // fails, and the count would never be reached.
    std::vector<VmpIeSpec> vecIes = {{8, 4}, {564, 4}};
    // 256 entries are one more than a byte can count. Cut to eight bits, 256 would become 0 and
    // the run would look empty.
    for (int i = 0; i < 256; ++i)
        vecIes.push_back({546, 52});
    Decoded stRx = DecodeMsg(&VMP_CreateQueryPortMapMsg_stDesc, Dir::Rsp, VmpBuildMsg(kOwner, vecIes));
    ASSERT_EQ(stRx.u32Ret, 0u);
    auto *pstMsg = stRx.As<VMP_QUERY_PORT_MAP_MSG_S>();
    // The count stops at 255 and the call still returns 0, so the last entry is dropped without an
    // error. Index 254 is then the last valid one and 255 gives null.
    EXPECT_EQ(pstMsg->stMappings.u8Count, 255u);
    EXPECT_NE(pstMsg->stMappings.At(254), nullptr);
    EXPECT_EQ(pstMsg->stMappings.At(255), nullptr);
}

TEST_F(VmpNet, EncodersOfTheEdgeCases)
{
    // The room figures are sums of 4-byte headers and bodies, chosen to let a known number of IEs
    // in. For the port map answer 16 is 8 + 8, so IE 8 and IE 564 fit and the 546 run fails. For
    // the port map set 64 is 48 + 8 + 8, so 2, 8 and 564 fit and the 545 run fails. These two
    // similar failures return different codes, BP_E_NOMEM and BP_E_GENERAL. A changed body size
    // would shift the point of failure and the types expected.
    const EncodeCase astCases[] = {
        {"NIC answer: 616 and 878 go together, flags set by any non-zero value", &VMP_CreateQueryNicInfoMsg_stDesc,
         Dir::Rsp,
         [](const Sender &st) {
             // Both flags are set to 2, and 539 and 616 are still written, so this encoder tests
             // for non-zero. The PPPoE row with the same value writes no 822. IE 878 follows 616
             // with no flag of its own being set.
             auto *pstMsg = st.As<VMP_QUERY_NIC_INFO_MSG_S>();
             pstMsg->stLinkInfo.u32Present = 2;
             pstMsg->stSwitchAddr.u32Present = 2;
         },
         -1, 0, {5, 539, 616, 878}, nullptr},
        {"NIC answer without switch", &VMP_CreateQueryNicInfoMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QUERY_NIC_INFO_MSG_S>()->stIpv6Active.u32Present = 1; }, -1, 0, {5, 824},
         nullptr},
        {"PPPoE answer: 822 only for a flag of exactly 1", &VMP_CreateQueryPppoeMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QUERY_PPPOE_MSG_S>()->stPppoeAccount.u32Present = 2; }, -1, 0,
         {8, 0, 577}, nullptr},
        {"PPPoE answer with 822", &VMP_CreateQueryPppoeMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QUERY_PPPOE_MSG_S>()->stPppoeAccount.u32Present = 1; }, -1, 0,
         {8, 0, 577, 822}, nullptr},
        {"no static route: no 904", &VMP_CreateQryStaticRouteInfoMsg_stDesc, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"port map request: no room for IE 2 is 112, named", &VMP_CreateQueryPortMapMsg_stDesc, Dir::Req, nullptr, 0,
         BP_E_GENERAL, {}, "Failed to encode IE pstIEUserLogInfo[2]"},
        {"port map answer: no room for 8 is 112", &VMP_CreateQueryPortMapMsg_stDesc, Dir::Rsp, nullptr, 0,
         BP_E_GENERAL, {}, "Failed to encode IE pstIEEnable[8]"},
        {"port map answer: a failed 546 run is the platform's code", &VMP_CreateQueryPortMapMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QUERY_PORT_MAP_MSG_S>()->stMappings.SetCount(6); }, 16, BP_E_NOMEM,
         {8, 564}, "Failed to add IE body[546]"},
        {"port map set: a failed 545 run is 112", &VMP_CreateSetPortMapMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_SET_PORT_MAP_MSG_S>()->stDynMappings.SetCount(2); }, 64, BP_E_GENERAL,
         {2, 8, 564}, "Failed to encode IE pstIEDynamicPortMapping[545]"},
        {"802.1X answer: a failed add is 112", &VMP_CreateQuery8021xMsg_stDesc, Dir::Rsp, nullptr, 0, BP_E_GENERAL, {},
         "Failed to encode IE [816]"},
        {"ARP answer: a failed add is 112", &VMP_CreateQueryArpMsg_stDesc, Dir::Rsp, nullptr, 0, BP_E_GENERAL, {},
         "Failed to encode IE [817]"},
        {"other encoders pass the platform's code without a log", &VMP_CreateSetPortInfoMsg_stDesc, Dir::Req,
         nullptr, 48, BP_E_NOMEM, {2}, nullptr},
    };
    RunEncodeCases(astCases);
}

} // namespace
