/*
 * User and login codecs. Decoders answer the look-up's own code silently,
 * except the four that log a missing IE (check_auth, the two IP-list
 * messages and the hot-standby kick-off). add_user is read by position: IE 2
 * first, IE 532 second, anything else there is refused with 102.
 */
#include "src/vmp_msg/vmp_msg_user.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Ties each user message's creator to its struct, text name, command id and separate IE lists for
// request and response, with VMP_NO_IE where a direction carries none. One struct holds the
// members of both directions, so a member must be listed under the direction that carries it:
// login has stUserLog in its response, logout in its request. The IE number alone does not fix the
// meaning: 641 fills stChangeMask in set_ip_authority but stMethod in the qry_ip_authority
// response, while set_ip_authority takes stMethod from 640. Suffixes alter single entries: DecNeed
// makes the optional stCipher required when a qry_user response is decoded.
VMP_MSG_DEF(VMP_CreateUserLoginMsg, VMP_USER_LOGIN_MSG_S, "user_login", VMP_CMD(VMP_MSG_USER_LOGIN),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stClientAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stLoginType, VMP_IE_LOGIN_TYPE),
                    VMP_IE(stCipher, VMP_IE_LOGIN_CIPHER),
                    VMP_IE(stDevAddr, VMP_IE_LOGIN_DEV_ADDR),
                    VMP_IE(stKorvi, VMP_IE_KORVI_LOGIN),
                    VMP_IE(stKorviDigest, VMP_IE_KORVI_DIGEST).LogAdd(),
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO).LogAdd()),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stReserved, VMP_IE_LOGIN_RESERVED),
                    VMP_IE(stAbility, VMP_IE_DEV_ABILITY),
                    VMP_IE(stLockInfo, VMP_IE_LOGIN_LOCK_INFO),
                    VMP_IE(stDefaultPwd, VMP_IE_DEFAULT_PASSWD),
                    VMP_IE(stLocalLogin, VMP_IE_LOCAL_LOGIN),
                    VMP_IE(stWeakPwd, VMP_IE_WEAK_PASSWD)))

VMP_MSG_DEF(VMP_CreateUserLogoutMsg, VMP_USER_LOGOUT_MSG_S, "user_logout", VMP_CMD(VMP_MSG_USER_LOGOUT),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stLoginType, VMP_IE_LOGIN_TYPE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUserKeepAliveMsg, VMP_USER_KEEP_ALIVE_MSG_S, "user_keep_alive",
            VMP_CMD(VMP_MSG_USER_KEEP_ALIVE),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO).LogAdd()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryOnlineUserMsg, VMP_QRY_ONLINE_USER_MSG_S, "qry_online_user",
            VMP_CMD(VMP_MSG_QRY_ONLINE_USER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stOnline, VMP_IE_ONLINE_USER)))

VMP_MSG_DEF(VMP_CreateCheckAuthMsg, VMP_CHECK_AUTH_MSG_S, "check_auth", VMP_CMD(VMP_MSG_CHECK_AUTH),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAuthType, VMP_IE_AUTH_TYPE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResult, VMP_IE_AUTH_RESULT)))

VMP_MSG_DEF(VMP_CreateSetIpAuthorityMsg, VMP_SET_IP_AUTHORITY_MSG_S, "set_ip_authority",
            VMP_CMD(VMP_MSG_SET_IP_AUTHORITY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stMethod, VMP_IE_IP_AUTH_METHOD),
                    VMP_IE(stChangeMask, VMP_IE_IP_AUTH_FLAGS),
                    VMP_IE(stBlack, VMP_IE_IP_BLACK_ADDR),
                    VMP_IE(stWhite, VMP_IE_IP_WHITE_ADDR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryIpAuthorityMsg, VMP_QRY_IP_AUTHORITY_MSG_S, "qry_ip_authority",
            VMP_CMD(VMP_MSG_QRY_IP_AUTHORITY),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stMethod, VMP_IE_IP_AUTH_FLAGS),
                    VMP_IE(stBlack, VMP_IE_IP_BLACK_ADDR),
                    VMP_IE(stWhite, VMP_IE_IP_WHITE_ADDR)))

VMP_MSG_DEF(VMP_CreateQryUserlistMsg, VMP_QRY_USERLIST_MSG_S, "qry_userlist", VMP_CMD(VMP_MSG_QRY_USERLIST),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUsers, VMP_IE_USER_LIST_ITEM)))

VMP_MSG_DEF(VMP_CreateQryUserMsg, VMP_QRY_USER_MSG_S, "qry_user", VMP_CMD(VMP_MSG_QRY_USER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stUserName, VMP_IE_USER_NAME)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserInfo, VMP_IE_USER_INFO),
                    VMP_IE(stAuth, VMP_IE_USER_AUTH),
                    VMP_IE(stAuthExt, VMP_IE_USER_AUTH_EXT),
                    VMP_IE(stCipher, VMP_IE_USER_CIPHER).DecNeed()))

VMP_MSG_DEF(VMP_CreateAddUserMsg, VMP_ADD_USER_MSG_S, "add_user", VMP_CMD(VMP_MSG_ADD_USER),
            VMP_REQ(VMP_DEC_QUIET.Wrong(102), VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stUserInfo, VMP_IE_USER_INFO).Seq(),
                    VMP_IE(stAuth, VMP_IE_USER_AUTH),
                    VMP_IE(stAuthExt, VMP_IE_USER_AUTH_EXT),
                    VMP_IE(stCipher, VMP_IE_USER_CIPHER)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateModifyUserMsg, VMP_MODIFY_USER_MSG_S, "modify_user", VMP_CMD(VMP_MSG_MODIFY_USER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stUserInfo, VMP_IE_USER_INFO),
                    VMP_IE(stAuth, VMP_IE_USER_AUTH).RefuseEmpty(),
                    VMP_IE(stAuthExt, VMP_IE_USER_AUTH_EXT).RefuseEmpty(),
                    VMP_IE(stCipher, VMP_IE_USER_CIPHER)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDeleteUserMsg, VMP_DELETE_USER_MSG_S, "delete_user", VMP_CMD(VMP_MSG_DELETE_USER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stUserName, VMP_IE_USER_NAME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaKickOffBackupUserInnerMsg, VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S,
            "ha_kick_off_backup_user_inner", VMP_CMD(VMP_MSG_HA_KICK_OFF_BACKUP_USER_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stBackupAddr, VMP_IE_BACKUP_ADDR)),
            VMP_NO_IE)
