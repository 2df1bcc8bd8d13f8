/*
 * Port-mapping settings and status through the gateway (no UPnP gateway
 * on the link: manual mapping and refusals), and the control-URL rules of
 * the UPnP client.
 */
#include "src/net/net_port.h"
#include "src/net/net_port_map.h"
#include "src/net/net_upnp.h"
#include "tests/net/net_module_env.h"
#include "tests/support/mt_client.h"

namespace {

// Packs one port entry the way the request carries it: the kind in the low bits, the port in the
// upper 16. Ext(5, 8082) is 0x1F920005, since 8082 is 0x1F92. The kind is not masked, so a value
// above 0xFFFF would run into the port.
VMP_U32_S Ext(uint32_t u32Kind, uint16_t u16Port)
{
    return VMP_U32_S{u32Kind | (static_cast<uint32_t>(u16Port) << 16)};
}

class PortMapEnv : public NetEnv {
protected:
    // Builds the settings request without sending it, so a test can pass it to Status and compare
    // the code. With no ports given it repeats the stored HTTP port, which leaves that setting as
    // it was.
    VmpRequest SetReq(uint32_t u32Enable, uint32_t u32Mode, const std::vector<VMP_U32_S> &vecExt = {})
    {
        VmpRequest stReq = Req(VMP_MSG_SET_PORT_MAP);
        stReq.Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32Enable}).Ie(VMP_IE_MAPPING_MODE, IE_MAPPING_MODE_S{u32Mode});
        /* The codec wants at least one entry: the stored HTTP port then. */
        const std::vector<VMP_U32_S> vecSend = vecExt.empty() ? std::vector<VMP_U32_S>{Ext(0, Stored().u16HttpMappingPort)} : vecExt;
        for (const auto &st : vecSend)
            stReq.Ie(VMP_IE_DYNAMIC_PORT_MAPPING, st);
        return stReq;
    }
    // Reads the record afresh on each call, so it shows what the last request wrote. A failed read
    // marks the test as failed but still returns a record, zeroed at the start.
    static CFG_UPNP_S Stored()
    {
        CFG_UPNP_S st{};
        EXPECT_EQ(0u, Cfg_GetLen(CFG_UPNP_CMD, &st, sizeof(st)));
        return st;
    }
    /* The six IE 546 of a query, by kind. */
    std::vector<VMP_PORT_MAPPING_S> Query()
    {
        const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_PORT_MAP));
        std::vector<VMP_PORT_MAPPING_S> vec;
        // Elements of another type or size are passed over without a failure, so a malformed entry
        // shows up as a count below six in the caller.
        for (const auto &stIe : stRsp.vecIes)
            if (stIe.u16Type == VMP_IE_PORT_MAPPING && stIe.vecBody.size() == sizeof(VMP_PORT_MAPPING_S)) {
                VMP_PORT_MAPPING_S st{};
                // Copied out rather than cast, because the body is a plain byte vector with no
                // promise of alignment for the structure.
                memcpy(&st, stIe.vecBody.data(), sizeof(st));
                vec.push_back(st);
            }
        return vec;
    }
    // Adds up the six flags of the status, so 6 means all mapped and 0 none, as long as each flag
    // is 0 or 1. It is static so that the lambdas without captures given to WaitUntil can call it.
    static uint32_t MappedCount()
    {
        NET_PORT_STATUS_S st{};
        NET_GetPortStatus(&st);
        return st.bHTTPPortStatus + st.bRTSPPortStatus + st.bMEDIAPortStatus + st.bSDKPortStatus +
               st.bHTTPSPortStatus + st.bOnvifPortStatus;
    }
};

TEST_F(PortMapEnv, ManualModeReportsEverythingMappedAndOffClearsIt)
{
    // The state reads 1 while mapping is off and 0 once everything is mapped, so zero is the good
    // value here.
    EXPECT_EQ(1u, NET_GetPortMapState(0));
    // Only the HTTP and ONVIF ports are sent, yet all six kinds must turn to mapped: manual mode
    // takes the user's word and needs no answer from a gateway.
    EXPECT_EQ(0u, Status(SetReq(1, NET_PORTMAP_MANUAL, {Ext(0, 8080), Ext(5, 8082)})));
    // Polled, because the reply to the request does not promise that the status has already
    // changed.
    EXPECT_TRUE(WaitUntil([] { return MappedCount() == 6; }, kWaitMs));
    EXPECT_EQ(0u, NET_GetPortMapState(1));
    const CFG_UPNP_S st = Stored();
    EXPECT_EQ(8080, st.u16HttpMappingPort);
    EXPECT_EQ(8082, st.u16OnvifMappingPort);

    const std::vector<VMP_PORT_MAPPING_S> vec = Query();
    // Fatal on purpose: the loop below indexes six entries.
    ASSERT_EQ(6u, vec.size());
    for (uint32_t k = 0; k < 6; k++) {
        // The index word holds the kind in its lowest byte and the mapped state in the next one,
        // so ONVIF (5) when mapped reads 0x105.
        EXPECT_EQ(k, vec[k].u32Index & 0xFF) << "kinds in order";
        EXPECT_EQ(1u, (vec[k].u32Index >> 8) & 0xFF) << "mapped";
        EXPECT_EQ(1u, vec[k].u32Enable);
    }
    EXPECT_EQ(8080, vec[0].u16ExPort);

    /* The maintenance print: the value line under its header, in field
     * order. */
    const std::string strMt = TestRunMt("run net NetPortStatus");
    EXPECT_NE(std::string::npos, strMt.find("\r\n HttpPort "));
    const CFG_PORT_S stPort = CfgPorts();
    char szPorts[64];
    // The expected line is built from the configured ports with left-aligned columns of 9, 9 and
    // 10 characters; port 80 is thus followed by seven blanks. The brace casts widen the 16-bit
    // ports to what %u takes.
    snprintf(szPorts, sizeof(szPorts), "\r\n %-9u%-9u%-10u", unsigned{stPort.u16HttpPort}, unsigned{stPort.u16RtspPort},
             unsigned{stPort.u16MediaPort});
    EXPECT_NE(std::string::npos, strMt.find(szPorts)) << strMt;
    // With no gateway there is no external address, and it prints as 0.0.0.0. Four blanks after
    // the 12 characters of the local address bring it to 16.
    EXPECT_NE(std::string::npos, strMt.find("192.168.1.10    0.0.0.0")) << strMt;

    EXPECT_EQ(0u, Status(SetReq(0, NET_PORTMAP_MANUAL)));
    EXPECT_TRUE(WaitUntil([] { return MappedCount() == 0; }, kWaitMs));
    // The flag is taken from the stored record instead of a literal 0, so this also shows that the
    // switch-off was saved.
    EXPECT_EQ(1u, NET_GetPortMapState(Stored().bEnable));
}

/* A refused request stores nothing. */
TEST_F(PortMapEnv, RefusedSettingsKeepTheStoredRecord)
{
    const CFG_UPNP_S stBefore = Stored();
    // In each row with two equal ports the second entry is the one the error code names. ONVIF and
    // HTTP both at 9000 give the HTTP code, while media and ONVIF both at 9005 give the ONVIF
    // code.
    const struct {
        const char *pszCase;
        uint32_t u32Mode;
        std::vector<VMP_U32_S> vecExt;
        uint16_t u16Code;
    } astCases[] = {
        {"mode above manual", 3, {}, BP_E_PARAM},
        {"ONVIF equal to HTTP", 1, {Ext(5, 9000), Ext(0, 9000)}, NET_E_PORT_HTTP},
        {"media equal to RTSP", 1, {Ext(2, 9001), Ext(1, 9001)}, NET_E_PORT_RTSP},
        {"client port equal to HTTPS", 2, {Ext(3, 9002), Ext(4, 9002)}, NET_E_PORT_HTTPS},
        {"RTSP equal to HTTP", 1, {Ext(1, 9003), Ext(0, 9003)}, NET_E_PORT_HTTP},
        {"HTTPS equal to RTSP", 1, {Ext(4, 9004), Ext(1, 9004)}, NET_E_PORT_RTSP},
        {"media equal to ONVIF", 1, {Ext(2, 9005), Ext(5, 9005)}, NET_E_PORT_ONVIF},
        {"client port equal to media", 1, {Ext(3, 9006), Ext(2, 9006)}, NET_E_PORT_MEDIA},
    };
    for (const auto &st : astCases) {
        // Sent with mapping switched off, which shows that the mode and the ports are checked even
        // when nothing would be mapped.
        EXPECT_EQ(st.u16Code, Status(SetReq(0, st.u32Mode, st.vecExt))) << st.pszCase;
        const CFG_UPNP_S stNow = Stored();
        // Compares the whole record byte by byte, so a refused request that changed just one field
        // would be caught.
        EXPECT_EQ(0, memcmp(&stBefore, &stNow, sizeof(stNow))) << st.pszCase;
    }
    /* Switched off, the request's ports are still taken. */
    EXPECT_EQ(0u, Status(SetReq(0, NET_PORTMAP_UPNP_AUTO, {Ext(0, 9999)})));
    EXPECT_EQ(9999, Stored().u16HttpMappingPort);
}

TEST(UpnpControlUrl, JoinedWithExactlyOneSlash)
{
    const std::string strLong(300, 'a');
    // The first four rows cover a base with and without a closing slash against a path with and
    // without a leading one. A control address that is already absolute replaces the base, and a
    // path of 300 characters gives an empty result instead of a cut address.
    const struct {
        const char *pszBase, *pszControl, *pszWant;
    } astCases[] = {
        {"http://10.0.0.1:5000", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000/", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000", "ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000/", "ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000", "http://10.0.0.2:49000/upnp/control", "http://10.0.0.2:49000/upnp/control"},
        {"http://10.0.0.1:5000", strLong.c_str(), ""},
    };
    for (const auto &st : astCases)
        EXPECT_EQ(st.pszWant, UPNP_JoinControlUrl(st.pszBase, st.pszControl)) << st.pszBase << " + " << st.pszControl;
}

// Builds a gateway description with the given services three devices deep. The outer device has a
// forwarding service of its own with a control address, which the parser must not pick. The
// URLBase text goes in as it is; an empty string leaves the element out.
std::string Desc(const std::string &strUrlBase, const std::string &strServices)
{
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + strUrlBase +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
           "<controlURL>/l3f</controlURL></service></serviceList><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>" +
           strServices + "</serviceList></device></deviceList></device></deviceList></device></root>";
}
// The type includes its version, as in "WANIPConnection:2". Nothing is escaped, so the arguments
// must be valid XML text.
std::string Service(const std::string &strType, const std::string &strUrl)
{
    return "<service><serviceType>urn:schemas-upnp-org:service:" + strType + "</serviceType><controlURL>" + strUrl +
           "</controlURL></service>";
}

TEST(UpnpDescription, ServiceIsChosenByPreferenceInNestedDevices)
{
    // Without a URLBase the base is the scheme, host and port of this address; /rootDesc.xml is
    // dropped.
    const std::string strLoc = "http://192.168.7.1:49152/rootDesc.xml";
    // The first row lists PPP ahead of IP, so taking the first service in document order would
    // fail it.
    const struct {
        const char *pszCase;
        std::string strXml;
        const char *pszUrl, *pszType;
    } astCases[] = {
        {"IP:1 before PPP:1", Desc("", Service("WANPPPConnection:1", "/ppp") + Service("WANIPConnection:1", "/ip")),
         "http://192.168.7.1:49152/ip", "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"PPP only", Desc("", Service("WANPPPConnection:1", "ppp")), "http://192.168.7.1:49152/ppp",
         "urn:schemas-upnp-org:service:WANPPPConnection:1"},
        {"IP:2 only", Desc("", Service("WANIPConnection:2", "/ctl/IPConn")), "http://192.168.7.1:49152/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:2"},
        {"URLBase wins over the location",
         Desc("<URLBase>http://192.168.7.1:5555/</URLBase>", Service("WANIPConnection:1", "/ip")),
         "http://192.168.7.1:5555/ip", "urn:schemas-upnp-org:service:WANIPConnection:1"},
    };
    for (const auto &st : astCases) {
        // Fresh strings for each row, so a result left from the row before cannot pass.
        std::string strUrl, strType;
        ASSERT_TRUE(UPNP_ParseDescription(st.strXml.c_str(), strLoc.c_str(), &strUrl, &strType)) << st.pszCase;
        EXPECT_EQ(st.pszUrl, strUrl) << st.pszCase;
        EXPECT_EQ(st.pszType, strType) << st.pszCase;
    }
    std::string strUrl, strType;
    EXPECT_FALSE(UPNP_ParseDescription(Desc("", Service("WANCommonInterfaceConfig:1", "/c")).c_str(), strLoc.c_str(),
                                       &strUrl, &strType))
        << "no connection service";
    EXPECT_FALSE(UPNP_ParseDescription("<root><device>", strLoc.c_str(), &strUrl, &strType)) << "cut document";
    EXPECT_FALSE(UPNP_ParseDescription(Desc("", Service("WANIPConnection:1", "/ip")).c_str(), "http://nohostslash",
                                       &strUrl, &strType))
        << "no base";
    /* Text beside the document's element, which the SDK's reader would keep
     * unfreed: text before it is refused, text after it is not read (the
     * leak check of the sanitizer build runs when this binary ends). */
    const std::string strSound = Desc("", Service("WANIPConnection:1", "/ip"));
    // The same text without the "x" is accepted in the loop below, so the leading character alone
    // causes the refusal.
    EXPECT_FALSE(UPNP_ParseDescription(("x" + strSound).c_str(), strLoc.c_str(), &strUrl, &strType)) << "text before";
    for (const char *pszAfter : {"x", ">", "-upnp-org:service"}) {
        SCOPED_TRACE(pszAfter);
        // Cleared so that the address from the previous turn cannot satisfy the comparison.
        strUrl.clear();
        EXPECT_TRUE(UPNP_ParseDescription((strSound + pszAfter).c_str(), strLoc.c_str(), &strUrl, &strType));
        EXPECT_EQ("http://192.168.7.1:49152/ip", strUrl);
        char szAddr[64] = {};
        // The reader of the external address is held to the same rule for trailing text; it
        // returns 0 on success.
        EXPECT_EQ(0, UPNP_ExternalAddrOfAnswer(
                         (std::string("<r><NewExternalIPAddress>203.0.113.5</NewExternalIPAddress></r>") + pszAfter)
                             .c_str(),
                         szAddr));
        EXPECT_STREQ("203.0.113.5", szAddr);
    }
}

} // namespace
