/*
 * A module's command table: each row names a command, the codec that
 * builds its message object and the handler. Every module dispatches
 * the same way, so the row, the typed constructor and the lookup live
 * here once.
 */
#ifndef NVR_FRAME_CORE_CMD_TABLE_H
#define NVR_FRAME_CORE_CMD_TABLE_H

#include <cstdint>
#include <span>

#include "src/vmp_msg/vmp_msg.h"

struct CORE_CMD_ROW_S {
    uint16_t u16Command;
    VMP_CREATE_PF pfnCreate;
    VMP_PROC_PF pfnProc;
};

/* Turns a codec's typed constructor into the untyped one a row holds. */
template <class T, T *(*Ctor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>
VMP_MSG_OBJ_S *CORE_MakeObj(uint32_t u32Owner, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)
{
    return Ctor(u32Owner, pstMsg, pfnProc);
}

#define CORE_CMD_ROW(cmd, T, ctor, proc) {cmd, CORE_MakeObj<T, ctor>, proc}

/* The row of a command, or nullptr where the table has none. */
inline const CORE_CMD_ROW_S *CORE_FindCmdRow(std::span<const CORE_CMD_ROW_S> astRows, uint16_t u16Command)
{
    for (const CORE_CMD_ROW_S &stRow : astRows)
        if (stRow.u16Command == u16Command)
            return &stRow;
    return nullptr;
}

/* The message object of a command the table serves, or nullptr. */
inline VMP_MSG_OBJ_S *CORE_CreateFromTable(std::span<const CORE_CMD_ROW_S> astRows, uint32_t u32ModId,
                                           BP_MSG_HEAD_S *pstMsg)
{
    const CORE_CMD_ROW_S *pstRow = CORE_FindCmdRow(astRows, pstMsg->u16Command);
    return pstRow != nullptr ? pstRow->pfnCreate(u32ModId, pstMsg, pstRow->pfnProc) : nullptr;
}

#endif
