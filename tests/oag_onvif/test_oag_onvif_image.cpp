/*
 * Picture, overlay and encoder slots of the ONVIF and private-extension
 * kinds against the device simulator: the requests the camera receives for
 * each set code, and the refusals that send nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/oag/oag_onvif_kind.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifKindImage = OnvifSimSuite;

bool Has(const std::string &str, const std::string &strPart) { return str.find(strPart) != std::string::npos; }

/* Capabilities with the imaging service and the private extension. */
const char kImagingCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>1"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Imaging><tt:XAddr>{XADDR}/onvif/imaging_service</tt:XAddr></tt:Imaging>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service</tplt:XAddr>"
    "<tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities></tt:Extension>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

struct Opened {
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam;
    explicit Opened(uint32_t u32Type, const std::string &strUrl) : stCam(u32Type, strUrl) {}
};

OAG_VIDEO_STREAM_CFG_S Stream(uint8_t u8Index, uint8_t u8Encoding)
{
    OAG_VIDEO_STREAM_CFG_S st = {};
    st.u8StreamIndex = u8Index;
    st.u8Encoding = u8Encoding;
    st.u8PrivVidMode = 1;
    st.u8RecStreamMode = 2;
    st.u16Height = 720;
    st.u16Width = 1280;
    st.u32BitRate = 1536;
    st.u32Quality = 0;
    st.u32FrameRate = 15;
    st.u32Smooth = 6;
    st.u32Gop = 30;
    return st;
}

TEST_F(OnvifKindImage, OnvifStreamDisplayOverlayAndAdvancedSlotsReachTheCamera)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) + "\n");
    Opened st(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(st.stCam.Open(st.astRows), 0u);
    OAG_DEV_S *pstDev = st.stCam.Dev();
    OAG_ONVIF_DEV_S *pst = st.stCam.Kind();

    /* the sub stream's encoder, with the request's size, rate and limit */
    OAG_VIDEO_STREAM_CFG_S stStream = Stream(1, 6);
    ASSERT_EQ(Dev_SetVideoStream(pstDev, 0, &stStream), 0u);
    auto vecEnc = Sim().Requests("SetVideoEncoderConfiguration");
    ASSERT_EQ(vecEnc.size(), 1u);
    /* quality code 0 is the best quality of the camera's range, read first */
    const size_t ulOptions = Sim().Requests("GetVideoEncoderConfigurationOptions").size();
    EXPECT_NE(ulOptions, 0u);
    EXPECT_EQ(pst->u16QualityMax, 9u);
    EXPECT_TRUE(Has(vecEnc[0], "<tt:Quality>9</tt:Quality>")) << vecEnc[0];
    /* the camera's configuration of the sub stream's encoder, read first */
    EXPECT_TRUE(Has(Sim().Requests("GetVideoEncoderConfiguration").back(), pst->astStream[1].szVideoEncToken));
    EXPECT_TRUE(Has(vecEnc[0], "<tt:Width>1280</tt:Width>")) << vecEnc[0];
    EXPECT_TRUE(Has(vecEnc[0], "<tt:Height>720</tt:Height>")) << vecEnc[0];
    EXPECT_TRUE(Has(vecEnc[0], "<tt:FrameRateLimit>15</tt:FrameRateLimit>")) << vecEnc[0];
    EXPECT_TRUE(Has(vecEnc[0], "<tt:BitrateLimit>1536</tt:BitrateLimit>")) << vecEnc[0];
    /* the event stream is the private kind's: refused, nothing sent */
    stStream.u8StreamIndex = 2;
    EXPECT_EQ(Dev_SetVideoStream(pstDev, 0, &stStream), 102u);
    EXPECT_EQ(Sim().Requests("SetVideoEncoderConfiguration").size(), 1u);
    EXPECT_EQ(Sim().Requests("GetVideoEncoderConfigurationOptions").size(), ulOptions) << "the range is read once";

    /* display: brightness through imaging, the mirror through the media
     * service's video source */
    OAG_IMAGE_PARAM_S stParam = {};
    stParam.stDisplay.u8Brightness = 255;
    stParam.stDisplay.u8MirrorMode = OAG_ONVIF_ROTATE_180;
    stParam.u32ModifyType = 1;
    ASSERT_EQ(Dev_SetDisplayParam(pstDev, 0, &stParam), 0u);
    /* the ranges were read once, before the first picture write */
    EXPECT_EQ(Sim().Requests("GetOptions").size(), 1u);
    EXPECT_EQ(pst->stImgRange.stBrightness.fMax, 100.0f);
    auto vecImg = Sim().Requests("SetImagingSettings");
    ASSERT_EQ(vecImg.size(), 1u);
    EXPECT_TRUE(Has(vecImg[0], "<tt:Brightness>100</tt:Brightness>")) << vecImg[0];
    EXPECT_TRUE(Sim().Requests("SetVideoSourceConfiguration").empty());
    stParam.u32ModifyType = 5;
    ASSERT_EQ(Dev_SetDisplayParam(pstDev, 0, &stParam), 0u);
    auto vecSrc = Sim().Requests("SetVideoSourceConfiguration");
    ASSERT_EQ(vecSrc.size(), 1u);
    EXPECT_TRUE(Has(vecSrc[0], "180")) << vecSrc[0];
    EXPECT_EQ(Sim().Requests("SetImagingSettings").size(), 1u);

    uint8_t au8Display[12] = {};
    EXPECT_EQ(Dev_GetDisplayParam(pstDev, 0, au8Display), 0u);
    EXPECT_FALSE(Sim().Requests("GetImagingSettings").empty());

    /* overlays: the camera makes the missing ones and the block gets their
     * tokens */
    OAG_ONVIF_OSD_CFG_S stOsd = {};
    snprintf(stOsd.szChannelName, sizeof(stOsd.szChannelName), "Gate");
    stOsd.u32TimeEnable = 1;
    stOsd.stTimePos = {1000, 1000};
    stOsd.u32NameEnable = 1;
    stOsd.stNamePos = {5000, 9000};
    EXPECT_EQ(Dev_SetOSDInfo(pstDev, 0, &stOsd), 0u);
    std::string strOsd;
    for (const char *pszOp : {"CreateOSD", "SetOSD"})
        for (const auto &str : Sim().Requests(pszOp))
            strOsd += str;
    EXPECT_TRUE(Has(strOsd, "Gate")) << strOsd;
    EXPECT_TRUE(Has(strOsd, pst->astStream[0].szVideoSrcCfgToken)) << strOsd;

    /* advanced settings go the same imaging way */
    OAG_IMAGE_ADVANCED_S stAdv = {};
    EXPECT_EQ(Dev_GetAdvancedImage(pstDev, 0, &stAdv), 0u);
    OAG_IMAGE_PARAM_S stAdvParam = {};
    stAdvParam.stAdvanced = stAdv;
    stAdvParam.stAdvanced.u32WdrMode = 2;
    stAdvParam.u32ModifyType = 21;
    EXPECT_EQ(Dev_SetAdvancedImage(pstDev, 0, &stAdvParam), 0u);
    EXPECT_EQ(Sim().Requests("SetImagingSettings").size(), 2u);

    /* a camera fault on the imaging write: 112 */
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) +
                "\nfault SetImagingSettings Something else\n");
    stParam.u32ModifyType = 2;
    stParam.stDisplay.u8Contrast = 10;
    EXPECT_EQ(Dev_SetDisplayParam(pstDev, 0, &stParam), 112u);
    /* the ONVIF kind keeps the private kind's settings empty */
    uint32_t au32Template[2] = {};
    EXPECT_EQ(Dev_SetDevImageTemplate(pstDev, 0, au32Template), 50004u);
    EXPECT_EQ(Dev_SetDefaultImage(pstDev, 0, nullptr), 50004u);
    EXPECT_EQ(Dev_GetVideoEncFromRemote(pstDev, 0, nullptr), 50004u);
    EXPECT_EQ(Dev_SetVideoMode(pstDev, 0, au32Template), 50004u);
}

TEST_F(OnvifKindImage, PrivateEncoderTemplateDefaultAndReRead)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) + "\n");
    Opened st(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(st.stCam.Open(st.astRows), 0u);
    OAG_DEV_S *pstDev = st.stCam.Dev();
    OAG_ONVIF_DEV_S *pst = st.stCam.Kind();
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) + "\n");

    /* the standard encoder write, then the extension's with every item of
     * the request; no live stream runs, so the changed encoding is only
     * kept */
    OAG_VIDEO_STREAM_CFG_S stStream = Stream(0, 7);
    ASSERT_EQ(Dev_SetVideoStream(pstDev, 0, &stStream), 0u);
    EXPECT_EQ(Sim().Requests("SetVideoEncoderConfiguration").size(), 1u);
    auto vecPlus = Sim().Requests("PlusSetVideoEncoderConfiguration");
    ASSERT_EQ(vecPlus.size(), 1u);
    EXPECT_TRUE(Has(vecPlus[0], pst->astStream[0].szVideoEncToken)) << vecPlus[0];
    EXPECT_TRUE(Has(vecPlus[0], "vbr")) << vecPlus[0];
    EXPECT_EQ(pst->astStream[0].u8VideoEnc, 7u);
    /* an unknown stream: refused before the extension write */
    stStream.u8StreamIndex = 4;
    EXPECT_EQ(Dev_SetVideoStream(pstDev, 0, &stStream), 50202u);
    EXPECT_EQ(Sim().Requests("PlusSetVideoEncoderConfiguration").size(), 1u);
    /* a refused extension write */
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) +
                "\nfault PlusSetVideoEncoderConfiguration Something else\n");
    stStream.u8StreamIndex = 1;
    EXPECT_EQ(Dev_SetVideoStream(pstDev, 0, &stStream), 50202u);

    /* image template and default through the extension service */
    UseScenario("body GetCapabilities " + Sim().WriteFile("imgcaps.xml", kImagingCaps) + "\n");
    uint32_t au32Template[2] = {0, 16};
    EXPECT_EQ(Dev_SetDevImageTemplate(pstDev, 0, au32Template), 0u);
    auto vecScene = Sim().Requests("SetCurrentSceneType");
    ASSERT_EQ(vecScene.size(), 1u) << Sim().Log();
    EXPECT_TRUE(Has(vecScene[0], "<tpl:SceneName>Starlight</tpl:SceneName>")) << vecScene[0];
    EXPECT_EQ(Dev_SetDevImageTemplate(pstDev, 0, nullptr), 101u);
    EXPECT_EQ(Dev_SetDefaultImage(pstDev, 0, nullptr), 0u);
    EXPECT_EQ(Sim().Requests("SetImagingSettingDefault").size(), 1u);

    /* the video input mode through the media service's video source */
    OAG_ONVIF_VIN_MODE_S stMode = {1080, 1920, 25};
    EXPECT_EQ(Dev_SetVideoMode(pstDev, 0, &stMode), 0u);
    EXPECT_EQ(Sim().Requests("SetVideoSourceMode").size(), 1u);
    EXPECT_EQ(Dev_SetVideoMode(pstDev, 0, nullptr), 102u);

    /* the encoders read again into the camera parameters */
    OAG_DEV_PARAM_S stOut = {};
    EXPECT_EQ(Dev_GetVideoEncFromRemote(pstDev, 0, &stOut), 0u);
    EXPECT_GE(stOut.u32StreamNum, 2u);
    EXPECT_FALSE(Sim().Requests("PlusGetVideoEncoderConfiguration").empty() &&
                 Sim().Requests("PlusGetVideoEncoderConfigurations").empty())
        << Sim().Log();
}

} // namespace
