/*
 * Holiday, schedule and guard-agent codecs. The holiday codecs decode
 * without logging; the others log a missing required IE. Encoders return
 * the platform's code of a failed add.
 */
#include "src/vmp_msg/vmp_msg_plan.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Starts from a default rule and sets just the log level, so a failed add is logged as an error
// while the platform's code still reaches the caller. The plan change query and the four
// guard-agent messages use it, each time paired with VMP_DEC_LOG; the holiday codecs encode with
// VMP_ENC_PASS or VMP_ENC_STOP instead. A change here therefore touches both directions of
// get_ga_info but no holiday message.
constexpr VMP_ENC_RULE_S kEncPlan = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

/* Adding a holiday: each IE only at its place; what is missing or out of
 * place is left unset for the handler to judge. */
constexpr VMP_DEC_RULE_S kDecWalkPlan = VMP_DEC_WALK.StopOk();

} // namespace

// The request list shared by add_holiday and modify_holiday, so an IE added here enters both
// messages, and both structs need members with these names. The order is part of the format,
// because kDecWalkPlan accepts an IE only at its place: if the dates arrive ahead of the holiday,
// only stUserLog is filled. The last entry has no comma after it, since the closing parenthesis of
// VMP_REQ follows directly. The name is undefined after modify_holiday, so a further user must
// stand above that point.
#define VMP_PLAN_HOLIDAY_IES                              \
    VMP_IE(stUserLog, VMP_IE_USER_LOG),                   \
        VMP_IE(stHoliday, VMP_IE_HOLIDAY),                \
        VMP_IE(stDates, VMP_IE_HOLIDAY_DATE)

// A successful decode does not prove that the request was complete. With a user log and a holiday
// but no dates, stUserLog and stHoliday are filled, stDates stays unset and the decoder still
// reports success, so the handler must check what is present before using it. The same holds for
// modify_holiday and for the user log of qry_holiday_list, which decode by the same rule. Deleting
// and enabling use VMP_DEC_QUIET and mark their holiday list with Need() instead, so the two kinds
// of decode rule are not interchangeable.
VMP_MSG_DEF(VMP_CreateAddHolidayMsg, VMP_ADD_HOLIDAY_MSG_S, "add_holiday", VMP_CMD(VMP_MSG_ADD_HOLIDAY),
            VMP_REQ(kDecWalkPlan, VMP_ENC_PASS, VMP_PLAN_HOLIDAY_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDelHolidayMsg, VMP_DEL_HOLIDAY_MSG_S, "del_holiday", VMP_CMD(VMP_MSG_DEL_HOLIDAY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHolidays, VMP_IE_HOLIDAY).Need()),
            VMP_NO_IE)

/* The answer's runs go only behind a run that was added: a list of no
 * holiday is an empty answer. */
VMP_MSG_DEF(VMP_CreateQryHolidayListMsg, VMP_QRY_HOLIDAY_LIST_MSG_S, "qry_holiday_list",
            VMP_CMD(VMP_MSG_QRY_HOLIDAY_LIST),
            VMP_REQ(kDecWalkPlan, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stHolidays, VMP_IE_HOLIDAY).Always(),
                    VMP_IE(stDates, VMP_IE_HOLIDAY_DATE).Always()))

VMP_MSG_DEF(VMP_CreateEnableHolidayMsg, VMP_ENABLE_HOLIDAY_MSG_S, "enable_holiday", VMP_CMD(VMP_MSG_ENABLE_HOLIDAY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHolidays, VMP_IE_HOLIDAY).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateModifyHolidayMsg, VMP_MODIFY_HOLIDAY_MSG_S, "modify_holiday", VMP_CMD(VMP_MSG_MODIFY_HOLIDAY),
            VMP_REQ(kDecWalkPlan, VMP_ENC_PASS, VMP_PLAN_HOLIDAY_IES),
            VMP_NO_IE)

#undef VMP_PLAN_HOLIDAY_IES

VMP_MSG_DEF(VMP_CreateHolidayCfgMsg, VMP_HOLIDAY_CFG_MSG_S, "holiday_cfg", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHolidayCfg, VMP_IE_HOLIDAY_CFG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHolidayQueryMsg, VMP_HOLIDAY_QUERY_MSG_S, "holiday_query", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stHolidayCfg, VMP_IE_HOLIDAY_CFG)))

VMP_MSG_DEF(VMP_CreateQueryPlanChangeInfoInnerMsg, VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S,
            "query_plan_change_info_inner", VMP_CMD(VMP_MSG_QUERY_PLAN_CHANGE_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stChannels, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetGaInfoMsg, VMP_SET_GA_INFO_MSG_S, "set_ga_info", VMP_CMD(VMP_MSG_SET_GA_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stGaInfo, VMP_IE_GA_INFO),
                    VMP_IE(stCaptures, VMP_IE_GA_CHL_CAPTURE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetGaInfoMsg, VMP_GET_GA_INFO_MSG_S, "get_ga_info", VMP_CMD(VMP_MSG_GET_GA_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stGaInfo, VMP_IE_GA_INFO),
                    VMP_IE(stCaptures, VMP_IE_GA_CHL_CAPTURE)))

VMP_MSG_DEF(VMP_CreatePutGaManualOperationMsg, VMP_PUT_GA_MANUAL_OPERATION_MSG_S, "put_ga_manual_operation",
            VMP_CMD(VMP_MSG_PUT_GA_MANUAL_OPERATION),
            VMP_REQ(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stOperation, VMP_IE_GA_MANUAL_OPERATION),
                    VMP_IE(stChannels, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateNotifyGaGrabPicInnerMsg, VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S, "notify_ga_grab_pic_inner",
            VMP_CMD(VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncPlan,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAlarm, VMP_IE_ALARM_TYPE_TIME),
                    VMP_IE(stSnapChannels, VMP_IE_EXTRA_RES_CODE)),
            VMP_NO_IE)
