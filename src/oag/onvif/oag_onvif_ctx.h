/*
 * The scoped forms of both ONVIF client context kinds, and the log line
 * they write as their caller's own: what every user of the client builds
 * its calls on, the service clients and the camera libraries alike.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_CTX_H
#define NVR_OAG_ONVIF_OAG_ONVIF_CTX_H

#include <cstdint>
#include <cstring>

#include "platform/bp/bp_log.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/oag/onvif/oag_soap.h"

/* Where a call was made, taken by a defaulted argument. The compiler
 * builtins work with every compiler we build with (clang 14 has no
 * std::source_location). */
struct OAG_SrcLoc {
    const char *pszFile;
    uint32_t u32Line;
    const char *pszFunc;
    static constexpr OAG_SrcLoc current(const char *pszFile = __builtin_FILE(), uint32_t u32Line = __builtin_LINE(),
                                        const char *pszFunc = __builtin_FUNCTION())
    {
        return {pszFile, u32Line, pszFunc};
    }
    const char *file_name() const { return pszFile; }
    uint32_t line() const { return u32Line; }
    const char *function_name() const { return pszFunc; }
};

/* Logs pszText as an ERROR as if from stAt's own OAG_LOG line: same file,
 * line and bare function name. */
inline void OAG_Onvif_LogAt(const OAG_SrcLoc &stAt, uint32_t u32Code, const char *pszText)
{
    const uint32_t u32Level = OAG_LogLevel(BP_LOG_ERROR);
    if (!BP_LOG_Enabled(u32Level))
        return;
    /* Some compilers give the whole signature; the record carries only
     * the name. */
    const char *pszSig = stAt.function_name();
    const char *pszEnd = strchr(pszSig, '(');
    if (!pszEnd)
        pszEnd = pszSig + strlen(pszSig);
    const char *pszName = pszEnd;
    while (pszName > pszSig && pszName[-1] != ' ' && pszName[-1] != ':')
        pszName--;
    char szFunc[128] = {0};
    size_t ulLen = size_t(pszEnd - pszName);
    memcpy(szFunc, pszName, ulLen < sizeof(szFunc) - 1 ? ulLen : sizeof(szFunc) - 1);
    BP_WriteLog(u32Level, u32Code, BP_LOG_CHL_OAG, stAt.file_name(), int(stAt.line()), szFunc, "%s", pszText);
}

/* A per-service context in the holder's frame (about 165 KB), released
 * when the holder goes out of scope if its set-up succeeded. */
class OAG_OnvifLocalCtx {
public:
    using InitFn = uint32_t (*)(OAG_SOAP_CTX_S *);
    using DeinitFn = void (*)(OAG_SOAP_CTX_S *);
    OAG_OnvifLocalCtx(InitFn pfnInit, DeinitFn pfnDeinit) : m_pfnDeinit(pfnDeinit)
    {
        m_u32Init = pfnInit(m_stStore.Ctx());
    }
    ~OAG_OnvifLocalCtx()
    {
        if (m_u32Init == 0)
            m_pfnDeinit(m_stStore.Ctx());
    }
    OAG_OnvifLocalCtx(const OAG_OnvifLocalCtx &) = delete;
    OAG_OnvifLocalCtx &operator=(const OAG_OnvifLocalCtx &) = delete;
    uint32_t InitResult() const { return m_u32Init; }
    OAG_SOAP_CTX_S *Get() { return m_stStore.Ctx(); }
    /* The opening every call shares: the context signed with the user's
     * token (none for an empty user), or null when its set-up failed, after
     * logging pszInitLog (code 112) when given. */
    OAG_SOAP_CTX_S *Open(const char *pszUser, const char *pszPasswd, const char *pszInitLog = nullptr,
                         OAG_SrcLoc stAt = OAG_SrcLoc::current())
    {
        if (m_u32Init != 0) {
            if (pszInitLog)
                OAG_Onvif_LogAt(stAt, 112, pszInitLog);
            return nullptr;
        }
        OAG_Onvif_AddAuth(Get(), pszUser, pszPasswd);
        return Get();
    }

private:
    OAG_SOAP_CTX_STORE_S m_stStore;
    DeinitFn m_pfnDeinit;
    uint32_t m_u32Init;
};

/* A shared-kind context, destroyed with its holder. */
class OAG_OnvifSharedCtx {
public:
    OAG_OnvifSharedCtx() : m_pstCtx(OAG_SOAP_PUB_Init()) {}
    ~OAG_OnvifSharedCtx() { OAG_SOAP_PUB_Destroy(&m_pstCtx); }
    OAG_OnvifSharedCtx(const OAG_OnvifSharedCtx &) = delete;
    OAG_OnvifSharedCtx &operator=(const OAG_OnvifSharedCtx &) = delete;
    OAG_SOAP_CTX_S *Get() { return m_pstCtx; }
    /* The context, or null when it could not be made, after logging
     * pszInitLog (with u32Code) when given. */
    OAG_SOAP_CTX_S *Made(const char *pszInitLog, uint32_t u32Code = 112,
                         OAG_SrcLoc stAt = OAG_SrcLoc::current())
    {
        if (!m_pstCtx && pszInitLog)
            OAG_Onvif_LogAt(stAt, u32Code, pszInitLog);
        return m_pstCtx;
    }
    /* The same, signed for the call. */
    OAG_SOAP_CTX_S *Open(const char *pszUser, const char *pszPasswd, const char *pszInitLog = nullptr,
                         uint32_t u32Code = 112, OAG_SrcLoc stAt = OAG_SrcLoc::current())
    {
        if (!Made(pszInitLog, u32Code, stAt))
            return nullptr;
        OAG_SOAP_PUB_SetAuth(m_pstCtx, pszUser, pszPasswd);
        return m_pstCtx;
    }

private:
    OAG_SOAP_CTX_S *m_pstCtx;
};

#endif
