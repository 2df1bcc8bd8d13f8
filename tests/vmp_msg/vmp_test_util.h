/*
 * Helpers of the codec tests: messages whose buffer is exactly as long as
 * their bytes (so the sanitizer sees any read past them), hand-built IE
 * sequences, filling a codec object generically from its descriptor, and a
 * log capture.
 */
#ifndef NVR_TESTS_VMP_MSG_VMP_TEST_UTIL_H
#define NVR_TESTS_VMP_MSG_VMP_TEST_UTIL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_def.h"

struct VmpMsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using VmpMsgPtr = std::unique_ptr<BP_MSG_HEAD_S, VmpMsgFree>;
using VmpObjPtr = VMP_OBJ_PTR<VMP_MSG_OBJ_S>;

/* One IE of a hand-built message: body bytes all u8Fill. */
struct VmpIeSpec {
    uint16_t u16Type;
    uint16_t u16Len;
    uint8_t u8Fill = 0x5A;
};

/* A message of exactly 36 + the IEs' bytes. */
VmpMsgPtr VmpBuildMsg(uint32_t u32Owner, const std::vector<VmpIeSpec> &vecIes);
/* An exact-size copy of the first u32Len bytes of pstSrc (header included).
 * bAdjust: content length set to what was copied; else left as copied. */
VmpMsgPtr VmpCutCopy(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, uint32_t u32Len, bool bAdjust);
/* A message of exactly these bytes (header included); content length set
 * to match. */
VmpMsgPtr VmpFromBytes(uint32_t u32Owner, const std::vector<uint8_t> &vecBytes);
/* An exact-size copy of the whole valid message. */
VmpMsgPtr VmpExactCopy(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc);
/* The message's bytes (valid length). */
std::vector<uint8_t> VmpBytes(const BP_MSG_HEAD_S *pstMsg);
/* Offsets of every IE header of a well-formed message. */
std::vector<uint32_t> VmpIeOffsets(const BP_MSG_HEAD_S *pstMsg);

/* Sets every member of a direction for a full message: optional IEs present,
 * runs of u32Count entries (clamped to the run's bound), variable IEs of a
 * few bytes, the choice word at the first alternative. */
void VmpFillFull(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir, uint32_t u32Count);
/* Writes a pattern into every body the object addresses in that direction. */
void VmpPatternBodies(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir);
/* The pattern byte k of occurrence i of an IE of that type. */
uint8_t VmpPattern(uint16_t u16Type, uint32_t u32Index, uint32_t u32Byte);
/* Whether the decoder of a full message of this direction can succeed: no
 * entry the decoder requires is one the encoder never adds. */
bool VmpDirDecodable(const VMP_DIR_DESC_S *pstDir);
/* Body bytes occurrence i of an entry spans (the declared size; a variable
 * IE its length). */
uint32_t VmpOccurrenceBody(VMP_MSG_OBJ_S *pstObj, const VMP_IE_DESC_S *pstIe);

/* Collects log records while it lives; sets the threshold to u32Level. */
class VmpLogCapture {
public:
    explicit VmpLogCapture(uint32_t u32Level = BP_LOG_DETAIL);
    ~VmpLogCapture();
    VmpLogCapture(const VmpLogCapture &) = delete;
    VmpLogCapture &operator=(const VmpLogCapture &) = delete;

    struct Record {
        uint32_t u32Level;
        uint32_t u32Code;
        std::string strLine;
    };
    const std::vector<Record> &Records() const { return m_vecRecords; }
    /* Records whose line contains the text. */
    size_t Count(const std::string &strText) const;
    const Record *Find(const std::string &strText) const;

private:
    static void Sink(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszLine, void *pArg);
    std::vector<Record> m_vecRecords;
    uint32_t m_u32OldLevel;
};

#endif
