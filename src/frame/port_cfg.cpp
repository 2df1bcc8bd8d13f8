#include "src/frame/port_cfg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_mod.h"

uint32_t PORT_InitFile(const PORT_LIST_S *pstPorts)
{
    if (pstPorts == nullptr)
        return BP_E_PARAM;

    std::string strPath = SYS_Path(PORT_CFG_FILE);
    FILE *pFile = fopen(strPath.c_str(), "w");
    if (pFile == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to fopen file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        return BP_E_FAILED;
    }

    const uint16_t *pu16 = pstPorts->au16Port;
    char szBuf[1000];
    int s32Len = snprintf(szBuf, sizeof(szBuf), "http=%d\nhttps=%d\nmedia=%d\nonvif=%d\nrtsp=%d\nsdk=%d\n", pu16[0],
                          pu16[4], pu16[2], pu16[5], pu16[1], pu16[3]);
    uint32_t u32Ret = 0;
    if (fwrite(szBuf, 1, static_cast<size_t>(s32Len), pFile) != static_cast<size_t>(s32Len)) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        u32Ret = BP_E_FAILED;
    }
    if (fclose(pFile) != 0 && u32Ret == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        u32Ret = BP_E_FAILED;
    }
    return u32Ret;
}
