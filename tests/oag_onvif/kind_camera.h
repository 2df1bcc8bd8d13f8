/*
 * A camera device object of an access kind for the tests: made through the
 * kinds table, pointed at a device service, opened, and on leaving
 * unsubscribed, closed and released.
 */
#ifndef NVR_TESTS_OAG_ONVIF_KIND_CAMERA_H
#define NVR_TESTS_OAG_ONVIF_KIND_CAMERA_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/oag/oag_onvif_kind.h"

/* A camera object of a kind, opened against the simulator. */
class KindCamera {
public:
    explicit KindCamera(uint32_t u32Type, const std::string &strUrl, const char *pszPasswd = "secret",
                        const char *pszCode = "IPC5")
        : m_u32Type(u32Type), m_pstDev(OAG_DEV_Transmigration_SpawnByType(u32Type))
    {
        if (m_pstDev == nullptr)
            return;
        Dev_SetDevCode(m_pstDev, pszCode);
        Dev_SetServiceUrl(m_pstDev, strUrl.c_str());
        Dev_SetUserPwd(m_pstDev, "admin", pszPasswd);
        /* The address is the simulator's own, never a well-known port that
         * another test's recorder may hold. */
        Dev_SetAddr(m_pstDev, "127.0.0.1", PortOf(strUrl));
        m_pstDev->u8AccessType = static_cast<uint8_t>(u32Type);
    }
    ~KindCamera()
    {
        if (m_pstDev != nullptr) {
            (void)Dev_SetAlarm(m_pstDev, 0, nullptr);
            (void)Dev_CloseDev(m_pstDev);
            OAG_DEV_Transmigration_KillByType(m_u32Type, m_pstDev);
        }
    }
    uint32_t Open(OAG_ONVIF_ALARM_CFG_S *pstTable)
    {
        OAG_DEV_OPEN_PARAM_S stOpen = {&m_stParam, pstTable, 0, 5};
        uint32_t u32Ret = Dev_OpenDev(m_pstDev, &stOpen);
        m_u8ChlNum = stOpen.u8ChlNum;
        return u32Ret;
    }
    OAG_ONVIF_DEV_S *Kind() const { return static_cast<OAG_ONVIF_DEV_S *>(m_pstDev); }
    OAG_DEV_S *Dev() const { return m_pstDev; }
    uint8_t ChlNum() const { return m_u8ChlNum; }

private:
    /* The port of http://HOST:PORT/..., 0 without one. */
    static uint16_t PortOf(const std::string &strUrl)
    {
        const size_t ulColon = strUrl.find(':', strUrl.find("//") + 2);
        return ulColon == std::string::npos ? 0 : static_cast<uint16_t>(atoi(strUrl.c_str() + ulColon + 1));
    }

    uint32_t m_u32Type;
    OAG_DEV_S *m_pstDev;
    OAG_DEV_PARAM_S m_stParam = {};
    uint8_t m_u8ChlNum = 0;
};

#endif
