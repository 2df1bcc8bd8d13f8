/*
 * Camera firmware upgrade: flagging through the gateway, the firmware
 * upload over HTTP (curl and raw sockets through the web server's socket
 * hand-over), and the step machine driven the way the network module and
 * the camera side will drive it (fake "net" and "oag_ctrl", direct calls).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/drv/drv.h"
#include "src/net/net_upgrade_image.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/mt/mt_env.h"
#include "tests/support/webserver_sim.h"

namespace fs = std::filesystem;

namespace {

// Resource code that names one camera by its channel index. Only the index varies, and it is the
// third byte of the structure, which is why tests read byte 4 + 2 of a recorded body.
VMP_RES_CODE_S Cam(uint8_t u8Idx)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 17;
    st.u8MappingChlIndex = u8Idx;
    st.u8ResType = 1;
    return st;
}

// Every text except the maker and the version carries the index, so index 1 gives "B1", "A1",
// "SN1" and "M1". A test that finds "SN1" in a message knows which camera it came from. The
// version is passed in because grouping by equal versions is under test.
VMP_IPC_SOFTWARE_S Software(uint8_t u8Idx, const char *pszVersion)
{
    VMP_IPC_SOFTWARE_S st{};
    st.stResCode = Cam(u8Idx);
    snprintf(st.szSoftVersion, sizeof(st.szSoftVersion), "%s", pszVersion);
    snprintf(st.szVersionB, sizeof(st.szVersionB), "B%u", u8Idx);
    snprintf(st.szVersionA, sizeof(st.szVersionA), "A%u", u8Idx);
    snprintf(st.szSerialNum, sizeof(st.szSerialNum), "SN%u", u8Idx);
    snprintf(st.szModel, sizeof(st.szModel), "M%u", u8Idx);
    snprintf(st.szManufacturer, sizeof(st.szManufacturer), "MAKER");
    return st;
}

// The query result is dropped on purpose. The state starts at 0xFFFF, a value no test expects, so
// a query that writes nothing fails the comparison instead of passing as state 0.
MT_UPGRADE_STAT_S Stat(uint8_t u8Idx)
{
    MT_UPGRADE_STAT_S st{0xFFFF, 0};
    uint32_t u32Idx = u8Idx;
    (void)MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &st);
    return st;
}

/* The answer the upload gets, byte for byte. */
std::string HttpAnswer(uint32_t u32Code)
{
    // Only code 0 counts as success and gives status 200 with "Succeed". Any other code, such as
    // 114 or 115, gives 599 with "Failure", while the reason phrase stays "OK" in both cases.
    const std::string strBody = "{\r\n  \"Response\": {\r\n    \"requestURL\": \"/KORVI/V1.0/System/UploadFirmware\",\r\n"
                                "    \"StatusCode\": " +
                                std::to_string(u32Code) + ",\r\n    \"StatusString\": \"" +
                                (u32Code == 0 ? "Succeed" : "Failure") + "\",\r\n    \"Data\": {}\r\n  }\r\n}\r\n";
    return "HTTP/1.1 " + std::to_string(u32Code == 0 ? 200 : 599) + " OK\r\nContent-Length: " +
           std::to_string(strBody.size()) + "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + strBody;
}

/* A loopback listener on a free port (the web server's side of the
 * connection a client makes); -1 on failure. */
int Listen(uint16_t *pu16Port)
{
    int s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stAddr);
    // The port is still zero here, so bind lets the kernel pick a free one and getsockname reads
    // it back. The checks run left to right and stop at the first failure, and the caller's port
    // is then left unwritten.
    if (s32Listen < 0 || bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(s32Listen, 1) != 0 || getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) != 0) {
        if (s32Listen >= 0)
            close(s32Listen);
        return -1;
    }
    *pu16Port = ntohs(stAddr.sin_port);
    return s32Listen;
}

/* Accepts the next connection and hands it over as an upload. */
bool HandOverNext(int s32Listen, WebServerSim &stWeb)
{
    /* the peer is a process just started: only a hang waits this long */
    struct pollfd stPfd = {s32Listen, POLLIN, 0};
    if (poll(&stPfd, 1, static_cast<int>(kTestProcessWaitMs)) != 1)
        return false;
    // Close-on-exec matters because the tests start child processes. A child that inherited this
    // descriptor would hold the connection open after every other owner had closed it.
    int s32Conn = accept4(s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (s32Conn < 0)
        return false;
    const bool bOk = stWeb.HandOver(BP_SOCK_KIND_FW_UPLOAD, s32Conn);
    // The local copy is closed whether or not the hand-over worked. While any copy stays open,
    // closing the others does not end the stream, and a client reading up to the end would keep
    // waiting.
    close(s32Conn);
    return bOk;
}

// Collects bytes until a read returns zero or less, then returns what has arrived so far. End of
// stream, time-out and error look the same to the caller, so the text itself must be compared. The
// time limit applies to each read, not to the whole answer.
std::string ReadAll(int s32Fd, uint32_t u32Ms = kMtWaitMs)
{
    std::string str;
    char acBuf[4096];
    for (;;) {
        long n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), u32Ms);
        if (n <= 0)
            return str;
        str.append(acBuf, static_cast<size_t>(n));
    }
}

class MtUpgrade : public MtEnv {
protected:
    void SetUp() override
    {
        MtEnv::SetUp();
        // The server socket has to exist before the simulated web server connects to it.
        ASSERT_EQ(0u, BP_SOCK_StartServer());
        ASSERT_TRUE(m_stWeb.Connect());
    }
    void TearDown() override
    {
        m_stWeb.Close();
        MtEnv::TearDown();
    }
    // A failed assertion leaves only this helper, not the test that called it. Cameras are added
    // in the order listed, which a test can use to tell add order from index order.
    void AddCameras(const std::vector<std::pair<uint8_t, const char *>> &vecCams)
    {
        for (const auto &[u8Idx, pszVer] : vecCams) {
            const VMP_IPC_SOFTWARE_S st = Software(u8Idx, pszVer);
            ASSERT_EQ(0u, MT_Upgrade_AddDataProc(&st));
        }
    }
    /* 1515 for the cameras: the answer frame. */
    VmpFrame Flag(uint32_t u32Type, const std::vector<uint8_t> &vecIdx, const char *pszPath = nullptr)
    {
        VmpRequest stReq = Req(VMP_MSG_MT_UPGRADE_IPC);
        for (uint8_t u8Idx : vecIdx)
            stReq.Ie(VMP_IE_RES_CODE, Cam(u8Idx));
        stReq.Ie(VMP_IE_UPGRADE_MODE, U32(u32Type));
        // The path element is left out entirely when there is no path. Of the tests here, only
        // those with type 2 pass one.
        if (pszPath != nullptr)
            stReq.Ie(VMP_IE_FILE_PATH, PathIe(pszPath));
        return Call(stReq);
    }
    // Returns the number that the upload URL carries as UpdateTaskID. Zero means that the answer
    // held no session element or that its text did not start with a usable number, so tests check
    // for non-zero before uploading.
    uint32_t Session(const VmpFrame &stRsp)
    {
        VMP_STREAM_SESSION_S st{};
        if (!stRsp.IeAs(VMP_IE_STREAM_SESSION, &st))
            return 0;
        return static_cast<uint32_t>(strtoul(st.szSession, nullptr, 10));
    }
    /* A raw upload: the bytes on a loopback pair, the server end handed
     * over; the answer. */
    std::string RawUpload(const std::string &strBytes)
    {
        int s32Client = -1;
        int s32Server = -1;
        EXPECT_TRUE(TestTcpPair(&s32Client, &s32Server));
        // The whole request is sent before anyone reads the other end, so it has to fit into the
        // socket buffers of the pair. The largest request built here is a little over 20000 bytes.
        EXPECT_EQ(static_cast<ssize_t>(strBytes.size()), send(s32Client, strBytes.data(), strBytes.size(), 0));
        EXPECT_TRUE(m_stWeb.HandOver(BP_SOCK_KIND_FW_UPLOAD, s32Server));
        close(s32Server);
        std::string str = ReadAll(s32Client);
        close(s32Client);
        return str;
    }
    // Builds a complete upload request with one file part. The options damage one thing at a time:
    // the length delta changes only the declared Content-Length, and a missing boundary is dropped
    // only from the header while the body still uses it. Extra header text must bring its own line
    // end.
    static std::string Multipart(uint32_t u32Id, const std::string &strData, const std::string &strHeadExtra = "",
                                 int64_t s64LenDelta = 0, bool bBoundary = true)
    {
        const std::string strB = "------------------------abcdef0123456789";
        const std::string strBody = "--" + strB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n"
                                    "Content-Type: application/octet-stream\r\n\r\n" +
                                    strData + "\r\n--" + strB + "--\r\n";
        return "POST /upload?UpdateTaskID=" + std::to_string(u32Id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + strHeadExtra +
               "Content-Length: " + std::to_string(static_cast<int64_t>(strBody.size()) + s64LenDelta) +
               "\r\nContent-Type: multipart/form-data" + (bBoundary ? "; boundary=" + strB : std::string()) +
               "\r\n\r\n" + strBody;
    }

    WebServerSim m_stWeb;
};

TEST_F(MtUpgrade, CurlUploadIsStagedOnceAndStartsTheFirstFlaggedCamera)
{
    // Camera 2 is added first, so the later check that camera 1 starts cannot pass by add order.
    AddCameras({{2, "V1"}, {1, "V1"}});
    std::string strImage(300000, '\0');
    // The fixed seed gives the same image on every run. The bytes are arbitrary binary, so a
    // receiver that handled them as text would be caught by the file comparison.
    std::mt19937 stRng(7);
    for (char &c : strImage)
        c = static_cast<char>(stRng());
    m_pRoot->WriteFile("/tmp/up.bin", strImage);

    VmpFrame stRsp = Flag(3, {1, 2});
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    const uint32_t u32Id = Session(stRsp);
    ASSERT_NE(0u, u32Id);
    Settle();
    // The busy state follows the type of the flagging: 3 for this upload, 1 in the type 1 test
    // below. Camera state 2 means that the task is still waiting for its image.
    EXPECT_EQ(3u, MT_GetBusyState());
    EXPECT_EQ(2, Stat(1).u16State);

    uint16_t u16Port = 0;
    // The listener is open before curl starts, so an early connection waits in the backlog until
    // it is accepted.
    const int s32Listen = Listen(&u16Port);
    ASSERT_GE(s32Listen, 0);
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(u16Port) +
                               "/upload?UpdateTaskID=" + std::to_string(u32Id);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The -i option puts the response headers on standard output, so the whole answer can be
        // compared. The empty Expect header stops curl from asking for a 100-continue reply before
        // it sends the body.
        TestProcess stCurl({"/usr/bin/curl", "-s", "-i", "-H", "Expect:", "-F", "file=@" + m_pRoot->Path("/tmp/up.bin"),
                            strUrl},
                           m_pRoot->Dir());
        ASSERT_TRUE(HandOverNext(s32Listen, m_stWeb));
        int s32Code = -1;
        ASSERT_TRUE(stCurl.Wait(kTestProcessWaitMs, &s32Code));
        // Without its fail option curl exits with 0 even for an HTTP error status, so this also
        // holds in the second round, which is answered with 599.
        EXPECT_EQ(0, s32Code) << stCurl.Stderr();
        /* Once: the session is used up by the first upload. */
        EXPECT_EQ(HttpAnswer(i == 0 ? 0 : 114), stCurl.Stdout());
        if (i == 0) {
            ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
            TestProcess stCmp({"/usr/bin/cmp", m_pRoot->Path("/tmp/up.bin"), DRV_FwStagePath()}, m_pRoot->Dir());
            ASSERT_TRUE(stCmp.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(0, s32Code) << stCmp.Stdout();
            // The length is that of the file data alone, 300000 bytes, without the multipart
            // framing around it.
            EXPECT_EQ(strImage.size(), NET_GetIpcUpgradeImageLen());
        }
    }
    close(s32Listen);
    /* Step 2 for the first flagged camera in index order: camera 1. */
    ASSERT_EQ(1u, m_pOag->CountCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    const std::vector<uint8_t> vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    ASSERT_GE(vecBody.size(), 12u);
    // The payload starts 4 bytes into the recorded body, and the channel index is byte 2 of the
    // resource code.
    EXPECT_EQ(1, vecBody[4 + 2]);
    EXPECT_EQ(3, Stat(1).u16State);
    // Only one command went out, yet the single upload also counts as complete for camera 2, which
    // is still waiting for its turn.
    EXPECT_EQ(100, Stat(2).u16Progress);
}

TEST_F(MtUpgrade, MalformedUploadsAre115)
{
    struct CASE_S {
        const char *pszName;
        int32_t s32IdDelta;
        std::string strHeadExtra;
        int64_t s64LenDelta;
        bool bBoundary;
        bool bTakesSession; /* the flagged tasks fail at once */
    };
    const std::string strBig(20000, 'z');
    // For the short length, the body is part header + 20000 + boundary + 8 bytes. Taking off 20002
    // declares part header + boundary + 6, which is within the limit of + 8 and leaves no room for
    // file data.
    const CASE_S astCases[] = {
        {"wrong id", 1, "", 0, true, false},
        {"no boundary", 0, "", 0, false, true},
        {"tab in a header", 0, "X-Note:\ta\r\n", 0, true, false},
        /* Content-Length at most part header + boundary + 8: no file. */
        {"length too small", 0, "", -20000 - 2, true, true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Each case starts from a clean module, since the case before it ended with a failed task.
        // The camera therefore has to be added again.
        MT_ResetForTest();
        AddCameras({{1, "V1"}});
        const uint32_t u32Id = Session(Flag(3, {1}));
        ASSERT_NE(0u, u32Id);
        const std::string strGot = RawUpload(Multipart(u32Id + static_cast<uint32_t>(stCase.s32IdDelta), strBig,
                                                       stCase.strHeadExtra, stCase.s64LenDelta, stCase.bBoundary));
        EXPECT_EQ(HttpAnswer(115), strGot);
        if (stCase.bTakesSession) {
            EXPECT_TRUE(WaitUntil([] { return Stat(1).u16State == 5 && MT_GetBusyState() == MT_BUSY_IDLE; }));
        } else {
            /* The session stays for its owner until its 10 s run out. */
            EXPECT_EQ(2, Stat(1).u16State);
            Advance(10000);
            EXPECT_TRUE(WaitUntil([] { return Stat(1).u16State == 5 && MT_GetBusyState() == MT_BUSY_IDLE; }));
        }
    }
}

TEST_F(MtUpgrade, AStalledSenderIsCutAtTheReceiveTimeOutWhileMtKeepsAnswering)
{
    // Must be set before the hand-over, so that the short limit applies to this upload.
    SYS_BoardSet("mt_upload_recv_ms", "1000");
    AddCameras({{1, "V1"}});
    const uint32_t u32Id = Session(Flag(3, {1}));
    const std::string strAll = Multipart(u32Id, std::string(10000, 'q'));
    // The declared length covers the full body, so half the bytes leave the receiver waiting for
    // more. The headers take only a few hundred bytes, so the cut falls inside the file data.
    m_pRoot->WriteFile("/tmp/half.req", strAll.substr(0, strAll.size() / 2));
    /* A raw socket that sends half the upload and then waits for the
     * answer, printing it. */
    const char *pszPy = "import socket,sys\n"
                        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                        "s.sendall(open(sys.argv[2],'rb').read())\n"
                        "s.settimeout(20)\n"
                        "got=b''\n"
                        "while True:\n"
                        "    b=s.recv(4096)\n"
                        "    if not b: break\n"
                        "    got+=b\n"
                        "sys.stdout.buffer.write(got)\n";
    uint16_t u16Port = 0;
    const int s32Listen = Listen(&u16Port);
    ASSERT_GE(s32Listen, 0);
    TestProcess stPy({"/usr/bin/python3", "-c", pszPy, std::to_string(u16Port),
                      m_pRoot->Path("/tmp/half.req")},
                     m_pRoot->Dir());
    ASSERT_TRUE(HandOverNext(s32Listen, m_stWeb));
    close(s32Listen);
    /* mt's dispatcher is free while the upload waits. */
    VmpFrame stRsp = Call(Req(VMP_MSG_MT_UPGRADE_IPC_STAT));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    int s32Code = -1;
    ASSERT_TRUE(stPy.Wait(kTestProcessWaitMs, &s32Code));
    // The script raises an error after 20 s of silence, so exit code 0 shows that the connection
    // was really ended from the other side.
    EXPECT_EQ(0, s32Code) << stPy.Stderr();
    EXPECT_EQ(HttpAnswer(114), stPy.Stdout());
    EXPECT_TRUE(WaitUntil([] { return Stat(1).u16State == 5; }));
}

// Walks the step machine by hand. The first argument of MT_Upgrade_FSM is the step and the second
// the camera index: 1 newer version found, 2 image downloaded, 4 camera address known, 5 image
// posted, 6 failed, 7 already newest. The cameras run in the order 1, 3, 2, because equal versions
// are served together.
TEST_F(MtUpgrade, ThreeType1CamerasTwoOfOneVersionReuseTheImage)
{
    AddCameras({{1, "V1"}, {2, "V2"}, {3, "V1"}});
    ASSERT_EQ(0, Flag(1, {1, 2, 3}).stHead.u16Status);
    Settle();
    EXPECT_EQ(1u, MT_GetBusyState());
    /* Step 0 for camera 1: its version query at "net". */
    ASSERT_TRUE(m_pNet->WaitCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    std::vector<uint8_t> vecBody = m_pNet->Body(m_pNet->IndexOfCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    ASSERT_GE(vecBody.size(), 4u + sizeof(VMP_SOFTWARE_INFO_S));
    VMP_SOFTWARE_INFO_S stInfo{};
    memcpy(&stInfo, vecBody.data() + 4, sizeof(stInfo));
    EXPECT_EQ(1, stInfo.stResCode.u8MappingChlIndex);
    // The query carries szSoftVersion in szEv and szVersionB in szUv.
    EXPECT_STREQ("V1", stInfo.szEv);
    EXPECT_STREQ("B1", stInfo.szUv);
    EXPECT_STREQ("SN1", stInfo.szSn);

    /* "net": a newer version, download, then the camera side's address and
     * the post, as their calls will do it. */
    const char szUrl[256] = "http://update.example/fw.bin";
    // The call gets a pointer without a length, so the address is stored in a zero-padded array of
    // 256 bytes rather than passed as a shorter literal.
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_DOWNLOAD_URL, 1, szUrl));
    ASSERT_EQ(0u, MT_Upgrade_FSM(1, 1));
    ASSERT_TRUE(m_pNet->WaitCmd(VMP_MSG_SYSTEM_DOWNLOAD_INNER));
    EXPECT_EQ(2, Stat(1).u16State);
    ASSERT_EQ(0u, MT_Upgrade_FSM(2, 1));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    const char szCamUrl[256] = "http://cam1/upgrade";
    // The camera's address is stored before step 4 runs, because the post sent to "net" in that
    // step has to contain it.
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_IPC_URL, 1, szCamUrl));
    ASSERT_EQ(0u, MT_Upgrade_FSM(4, 1));
    ASSERT_TRUE(m_pNet->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_UPGRADE_IPC_STAT_INNER));
    vecBody = m_pNet->Body(m_pNet->IndexOfCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    EXPECT_NE(std::string::npos, std::string(vecBody.begin(), vecBody.end()).find("http://cam1/upgrade"));

    /* Posted: camera 3 has the same version and goes straight to step 2. */
    EXPECT_EQ(112u, MT_Upgrade_FSM(5, 1));
    // The wait takes a count, so 2 means the second such command, while the lookup below takes a
    // position from zero, so 1 is that same command. Step 5 returned 112 and not 0, but the next
    // camera was still started.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER, 2));
    vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_UPGRADE_INNER, 1));
    EXPECT_EQ(3, vecBody[4 + 2]);
    // The count is still 1 after camera 3 has started, which shows that no new version query was
    // made for it.
    EXPECT_EQ(1u, m_pNet->CountCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    EXPECT_EQ(3, Stat(3).u16State);

    /* Camera 3 fails; camera 2 (another version) starts with its query. */
    ASSERT_EQ(0u, MT_Upgrade_FSM(6, 3));
    EXPECT_EQ(5, Stat(3).u16State);
    ASSERT_TRUE(m_pNet->WaitCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, 2));
    vecBody = m_pNet->Body(m_pNet->IndexOfCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, 1));
    EXPECT_EQ(2, vecBody[4 + 2]);
    /* Camera 2 has the newest: nothing is flagged any more. */
    ASSERT_EQ(0u, MT_Upgrade_FSM(7, 2));
    EXPECT_EQ(6, Stat(2).u16State);
    EXPECT_EQ(MT_BUSY_IDLE, MT_GetBusyState());

    /* The client sees every task: progress and state. */
    VmpFrame stRsp = Call(Req(VMP_MSG_MT_UPGRADE_IPC_STAT));
    // Finished and failed tasks stay in the list, so all three cameras are still reported after
    // the module has gone idle.
    size_t ulTasks = 0;
    for (const auto &stIe : stRsp.vecIes)
        ulTasks += stIe.u16Type == VMP_IE_UPGRADE_TASK ? 1 : 0;
    EXPECT_EQ(3u, ulTasks);
}

TEST_F(MtUpgrade, ADeletedChannelLosesItsTaskAndItsStatusTimer)
{
    AddCameras({{4, "V1"}});
    // A path that climbs out of its directory is refused with 102. The refusal leaves no task
    // behind that would block the accepted request for the same camera below.
    EXPECT_EQ(102, Flag(2, {4}, "/tmp/../etc/fw.bin").stHead.u16Status);
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    ASSERT_EQ(0, Flag(2, {4}, "/tmp/fw.bin").stHead.u16Status);
    // The image is already on disk, so the test drives neither step 1 nor step 2: flagging alone
    // leads to the command.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    const char szCamUrl[256] = "http://cam4/upgrade";
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_IPC_URL, 4, szCamUrl));
    ASSERT_EQ(0u, MT_Upgrade_FSM(4, 4));
    ASSERT_TRUE(m_pNet->WaitCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    uint32_t u32Timer = 0;
    uint32_t u32Idx = 4;
    // Step 4 has started the status timer. Its non-zero id shows that there is a timer for the
    // deletion to remove.
    ASSERT_EQ(0u, MT_Upgrade_QueryDataProc(MT_FIELD_STAT_TIMER, &u32Idx, &u32Timer));
    EXPECT_NE(0u, u32Timer);
    /* The type-2 post names the checked file. */
    const std::vector<uint8_t> vecBody = m_pNet->Body(m_pNet->IndexOfCmd(VMP_MSG_SET_IPC_UPGRADE_INNER));
    EXPECT_NE(std::string::npos, std::string(vecBody.begin(), vecBody.end()).find("/tmp/fw.bin"));

    const VMP_RES_CODE_S stRes = Cam(4);
    ASSERT_EQ(0u, m_pWatch->RaiseEvent(1, 0x100, &stRes, sizeof(stRes)));
    // The event is handled in the background, so the query is repeated until it answers BP_E_FILE,
    // the result for a channel that has no task.
    ASSERT_TRUE(WaitUntil([] {
        uint32_t u32I = 4;
        MT_UPGRADE_STAT_S st{};
        return MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32I, &st) == BP_E_FILE;
    }));
    /* A new task of the channel in state 9 stays there: no old timer. */
    AddCameras({{4, "V1"}});
    // The new task has not been through step 4 and so has no timer of its own. If the old one had
    // survived the deletion, the 480000 ms below would turn state 9 into 10.
    const MT_UPGRADE_STAT_S stNine{9, 0};
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, 4, &stNine));
    Advance(480000);
    Settle();
    EXPECT_EQ(9, Stat(4).u16State);
}

TEST_F(MtUpgrade, TheCameraSidesFailureAnswerFailsOnlyAnUpgradingCamera)
{
    AddCameras({{1, "V1"}, {2, "V1"}});
    const MT_UPGRADE_STAT_S stUpgrading{3, 40};
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, 1, &stUpgrading));
    struct CASE_S {
        uint8_t u8Type;
        uint8_t u8Idx;
        uint16_t u16Want1;
        uint16_t u16Want2;
    };
    /* A success answer is dropped; a failure for an idle camera changes
     * nothing; a failure for the upgrading one is step 6. */
    const CASE_S astCases[] = {{BP_MSG_TYPE_RSP_OK, 1, 3, 0}, {BP_MSG_TYPE_RSP_FAIL, 2, 3, 0},
                               {BP_MSG_TYPE_RSP_FAIL, 1, 5, 0}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u8Idx);
        const std::vector<uint8_t> vecBytes =
            VmpRequest(VMP_MSG_SET_IPC_UPGRADE_INNER, 7).Type(stCase.u8Type).Ie(VMP_IE_RES_CODE, Cam(stCase.u8Idx)).Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(m_pOag->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        ASSERT_EQ(0u, m_pOag->SendTo(m_pstMt->u32ModId, pstMsg));
        // The sender still owns its buffer after sending and frees it here.
        BP_FreeMsgData(pstMsg);
        // Two of the rows expect no change, so polling for the expected state would succeed before
        // the message had been handled. Settling first makes the check meaningful.
        Settle();
        EXPECT_EQ(stCase.u16Want1, Stat(1).u16State);
        EXPECT_EQ(stCase.u16Want2, Stat(2).u16State);
    }
}

TEST_F(MtUpgrade, StatusTimerMarksAnUnreadableCameraAfter480s)
{
    AddCameras({{5, "V1"}});
    ASSERT_EQ(0u, MT_Upgrade_FSM(4, 5));
    // State 9 is written after step 4, so that whatever state the step sets cannot replace it
    // before the timer runs out.
    const MT_UPGRADE_STAT_S stNine{9, 0};
    ASSERT_EQ(0u, MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, 5, &stNine));
    // Checks both sides of the limit: at 479999 ms the state must still be 9, and one more
    // millisecond completes 480000 and moves it to 10.
    Advance(479999);
    Settle();
    EXPECT_EQ(9, Stat(5).u16State);
    Advance(1);
    EXPECT_TRUE(WaitUntil([] { return Stat(5).u16State == 10; }));
}

} // namespace
