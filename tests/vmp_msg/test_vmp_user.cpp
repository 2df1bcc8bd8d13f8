/*
 * User and login codecs: what the registry's generic checks cannot know.
 * The positional start of add_user (and its absence in modify_user), the
 * optional IE 2 of the user list, the qry_user answer that must carry IE
 * 696, the modify encoder that refuses empty rights, and the optional IEs
 * of the login.
 */
#include <gtest/gtest.h>

#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

// Checks the user and login codecs on messages built from pairs of IE type and body size. The
// decode test creates the object, attaches the message as request or answer, decodes it and then
// looks at the flags and counts. The second test encodes untouched objects to show where adding
// and modifying a user differ.
constexpr uint32_t kOwner = 962;

struct DecodeCase {
    const char *pszName;
    // One signature for all messages, which is what lets a single loop create them; Make supplies
    // the functions.
    VMP_CREATE_PF pfnCreate;
    bool bRsp;
    std::vector<VmpIeSpec> vecIes;
    // BP_E_NOTFOUND here stands for any non-zero code; other values are compared exactly.
    uint32_t u32Want;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*pfnCheck)(VMP_MSG_OBJ_S *); /* further checks, or nullptr */
};

// Wraps a typed constructor so that it fits VMP_CREATE_PF. A pointer to a function returning T *
// does not convert to one returning VMP_MSG_OBJ_S *, but the returned object pointer does.
template <class T, T *(*Ctor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>
VMP_MSG_OBJ_S *Make(uint32_t u32Owner, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)
{
    return Ctor(u32Owner, pstMsg, pfnProc);
}

// The case names use the type numbers: kLog is IE 2, kInfo 532, kAuth 533 and kAuthExt 653.
const VmpIeSpec kLog{VMP_IE_USER_LOG, 44};
const VmpIeSpec kInfo{VMP_IE_USER_INFO, 192};
const VmpIeSpec kAuth{VMP_IE_USER_AUTH, 20};
const VmpIeSpec kAuthExt{VMP_IE_USER_AUTH_EXT, 16};
const VmpIeSpec kCipher{VMP_IE_USER_CIPHER, 224};

TEST(VmpUser, DecodersOfTheFamily)
{
    // In add_user the first two places are fixed, kLog and then kInfo, and anything else there
    // gives 102. The same IEs shuffled are accepted by modify_user.
    const DecodeCase astCases[] = {
        {"add_user in order", Make<VMP_ADD_USER_MSG_S, VMP_CreateAddUserMsg>, false,
         {kLog, kInfo, kAuth, kAuthExt, kCipher}, 0,
         [](VMP_MSG_OBJ_S *p) {
             auto *m = VMP_As<VMP_ADD_USER_MSG_S>(p);
             return m->stAuth.Count() == 1 && m->stAuthExt.Count() == 1 && m->stCipher.u32Present == 1;
         }},
        {"add_user beginning with IE 532", Make<VMP_ADD_USER_MSG_S, VMP_CreateAddUserMsg>, false,
         {kInfo, kLog, kAuth}, 102, nullptr},
        {"add_user with IE 533 second", Make<VMP_ADD_USER_MSG_S, VMP_CreateAddUserMsg>, false,
         {kLog, kAuth, kInfo}, 102, nullptr},
        {"add_user without IE 653", Make<VMP_ADD_USER_MSG_S, VMP_CreateAddUserMsg>, false, {kLog, kInfo, kAuth}, 0,
         [](VMP_MSG_OBJ_S *p) { return VMP_As<VMP_ADD_USER_MSG_S>(p)->stAuthExt.Count() == 0; }},
        {"modify_user in any order", Make<VMP_MODIFY_USER_MSG_S, VMP_CreateModifyUserMsg>, false,
         {kInfo, kAuth, kLog, kAuthExt}, 0,
         [](VMP_MSG_OBJ_S *p) { return VMP_As<VMP_MODIFY_USER_MSG_S>(p)->stCipher.u32Present == 0; }},
        {"qry_userlist without IE 2", Make<VMP_QRY_USERLIST_MSG_S, VMP_CreateQryUserlistMsg>, false, {}, 0,
         [](VMP_MSG_OBJ_S *p) { return VMP_As<VMP_QRY_USERLIST_MSG_S>(p)->stUserLog.u32Present == 0; }},
        {"qry_userlist with IE 2", Make<VMP_QRY_USERLIST_MSG_S, VMP_CreateQryUserlistMsg>, false, {kLog}, 0,
         [](VMP_MSG_OBJ_S *p) { return VMP_As<VMP_QRY_USERLIST_MSG_S>(p)->stUserLog.u32Present == 1; }},
        {"qry_user answer without IE 696", Make<VMP_QRY_USER_MSG_S, VMP_CreateQryUserMsg>, true, {kInfo, kAuth, kAuthExt},
         BP_E_NOTFOUND, nullptr},
        {"login without IE 581", Make<VMP_USER_LOGIN_MSG_S, VMP_CreateUserLoginMsg>, false,
         {{VMP_IE_LOGIN_ACCOUNT, 84}, {VMP_IE_SERVER_ADDR, 24}}, BP_E_NOTFOUND, nullptr},
        {"login with its cipher", Make<VMP_USER_LOGIN_MSG_S, VMP_CreateUserLoginMsg>, false,
         {{VMP_IE_LOGIN_ACCOUNT, 84}, {VMP_IE_SERVER_ADDR, 24}, {VMP_IE_LOGIN_TYPE, 4}, {VMP_IE_LOGIN_CIPHER, 80}}, 0,
         [](VMP_MSG_OBJ_S *p) {
             auto *m = VMP_As<VMP_USER_LOGIN_MSG_S>(p);
             return m->stCipher.u32Present == 1 && m->stKorvi.u32Present == 0 && m->stDevAddr.u32Present == 0;
         }},
        {"refused login answer without IE 692", Make<VMP_USER_LOGIN_MSG_S, VMP_CreateUserLoginMsg>, true,
         {kLog, {VMP_IE_LOGIN_RESERVED, 8}, {VMP_IE_DEV_ABILITY, 44}}, 0,
         [](VMP_MSG_OBJ_S *p) { return VMP_As<VMP_USER_LOGIN_MSG_S>(p)->stLockInfo.u32Present == 0; }},
        {"qry_ip_authority answer without IE 641", Make<VMP_QRY_IP_AUTHORITY_MSG_S, VMP_CreateQryIpAuthorityMsg>,
         true, {{VMP_IE_IP_BLACK_ADDR, 68}}, BP_E_NOTFOUND, nullptr},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, stCase.vecIes);
        // A request is handed over at creation. For an answer the object starts without a message
        // and gets pMsg below.
        VmpObjPtr pObj(stCase.pfnCreate(kOwner, stCase.bRsp ? nullptr : pMsg.get(), nullptr));
        ASSERT_NE(nullptr, pObj);
        VmpMsgPtr pOwnReq;
        uint32_t u32Ret = 0;
        if (stCase.bRsp) {
            // Created without a message, the object has a request in pstReqMsg that the test must
            // release, so pOwnReq takes it over.
            pOwnReq.reset(pObj->pstReqMsg);
            // Has to come before the decode, which reads the answer attached here.
            ASSERT_EQ(0u, VMP_CreateRspMsg(pObj.get(), pMsg.get()));
            u32Ret = VMP_Decode_Rsp(pObj.get());
        } else {
            u32Ret = VMP_Decode_Req(pObj.get());
        }
        if (stCase.u32Want == BP_E_NOTFOUND) {
            EXPECT_NE(0u, u32Ret); /* the finder's own code */
        } else {
            EXPECT_EQ(stCase.u32Want, u32Ret);
        }
        // The EXPECT above does not stop the pass, so a failed decode must be kept away from the
        // check, which relies on a decoded object.
        if (stCase.pfnCheck != nullptr && u32Ret == 0) {
            EXPECT_TRUE(stCase.pfnCheck(pObj.get()));
        }
    }
}

TEST(VmpUser, ModifyEncoderRefusesEmptyRightsWhereAddLeavesThemOut)
{
    for (bool bModify : {false, true}) {
        SCOPED_TRACE(bModify ? "modify" : "add");
        // The two constructors return different pointer types, and the conditional operator needs
        // the casts to find a common one.
        VmpObjPtr pObj(bModify ? static_cast<VMP_MSG_OBJ_S *>(VMP_CreateModifyUserMsg(kOwner, nullptr, nullptr))
                               : static_cast<VMP_MSG_OBJ_S *>(VMP_CreateAddUserMsg(kOwner, nullptr, nullptr)));
        ASSERT_NE(nullptr, pObj);
        VmpMsgPtr pOwn(pObj->pstReqMsg);
        // No rights were set on either object: add_user encodes without them and returns 0,
        // modify_user refuses with BP_E_PARAM.
        EXPECT_EQ(bModify ? BP_E_PARAM : 0u, VMP_Encode_Req(pObj.get()));
    }
}

} // namespace
