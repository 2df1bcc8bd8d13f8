/*
 * The mail object and its producer: libcurl pulls the message text piece
 * by piece (header block, body parts in pieces of 256 bytes, pictures
 * Base64-encoded from their buffers chunk by chunk), so a mail is never
 * held whole.
 */
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_text.h"
#include "src/net/net_email.h"
#include "src/net/net_internal.h"

namespace {

// Two different separators, because the alternative text parts may sit inside the mixed part. If
// both were the same, the end of the texts would also end the list of pictures.
constexpr const char *kPartBoundary = "=PART=SEPARATOR=_0000_0000_0000_0000_0000_0000_=";
constexpr const char *kBodyBoundary = "=BODY=SEPARATOR=_0000_0000_0000_0000_0000_0000_=";
constexpr size_t kBodyPiece = 256;
/* Base64 lines of 76 characters (57 bytes); a chunk is 134 such lines. */
constexpr size_t kLineBytes = 57;
// One step takes 134 * 57 = 7638 picture bytes and puts out 134 * 78 = 10452 characters, CRLF
// included, which bounds what strOut holds for a picture.
constexpr size_t kChunkLines = 134;
/* Bytes of text in one encoded word: keeps every header line short. */
constexpr size_t kWordBytes = 45;
constexpr uint32_t kEmailBodyMax = 65535;

// States run in this order. BODY and ATTACH repeat until their helper returns false; the others
// take one step. DONE leads back to START.
enum EMAIL_STATE_E : uint32_t {
    EMAIL_ST_START = 0,
    EMAIL_ST_HEADER,
    EMAIL_ST_BODY,
    EMAIL_ST_BODY_END,
    EMAIL_ST_ATTACH,
    EMAIL_ST_PART_END,
    EMAIL_ST_DONE,
};

} // namespace

// Recipients, headers and parts are collected first, then Email_GetData drives the states over
// them. Texts are copied into the object, but picture data is only pointed to.
struct EMAIL_OBJ_S {
    struct EMAIL_ADDR_S {
        std::string strAddr;
        std::string strName;
    };

    /* A body part (text) or a picture attachment (data over the caller's
     * buffer). */
    struct EMAIL_ITEM_S {
        std::string strName;
        std::string strMime;
        // Used for pictures: set once the part header is out, so later steps continue with the
        // data.
        bool bHeaderWritten = false;
        // Used for body parts in the same way: false means the part header is still to be written.
        bool bOpen = false;
        std::string strText;              /* body part */
        size_t ulPos = 0;                 /* read position of the body part */
        // Not owned. The caller's buffer must stay valid and unchanged until the last
        // Email_GetData call has used it.
        const uint8_t *pu8Data = nullptr; /* picture */
        uint32_t u32Size = 0;
        uint32_t u32Left = 0;             /* bytes still to encode */
    };

    uint32_t u32State = EMAIL_ST_START;
    uint32_t u32CreateTime = 0;
    std::string strSenderAddr;
    std::string strSenderName;
    std::vector<EMAIL_ADDR_S> astTo, astCc, astBcc;
    // Tells a missing subject from an empty one: an empty subject still gives a "Subject: " line,
    // a null one gives none.
    bool bSubject = false;
    std::string strSubject;
    std::string strExtraHeader;
    std::vector<EMAIL_ITEM_S> astBody;
    std::vector<EMAIL_ITEM_S> astAttach;
    std::string strOut; /* produced, not yet handed out from ulOutPos */
    size_t ulOutPos = 0;
    // Also serves as a flag: non-empty means that this multipart level is open and needs its
    // closing delimiter.
    std::string strBodyBoundary;
    std::string strPartBoundary;
    // Index of the current item, shared by astBody and astAttach, so it must go back to 0 between
    // the two.
    size_t ulCursor = 0;
};

namespace {

// Copies a fixed-width text field. At most ulWidth - 1 bytes are read, so a field without a
// terminating zero is not overrun. ulWidth must be at least 1.
std::string Cut(const char *psz, size_t ulWidth)
{
    return psz == nullptr ? std::string() : std::string(psz, strnlen(psz, ulWidth - 1));
}

std::string Base64(const uint8_t *pu8, size_t ulLen)
{
    // The buffer keeps one byte beyond the encoded text; it is cut off below so that no zero byte
    // gets into the mail.
    std::string str(CORE_BASE64_ENC_SIZE(static_cast<uint32_t>(ulLen)), '\0');
    if (CORE_Base64Encode(pu8, static_cast<uint32_t>(ulLen), str.data()) != BP_OK)
        return "";
    str.resize(str.size() - 1);
    return str;
}

/* Length of the longest prefix of at most ulMax bytes that does not cut a
 * UTF-8 sequence (at least one byte). */
size_t Utf8Prefix(const std::string &str, size_t ulFrom, size_t ulMax)
{
    // ulFrom must not lie beyond the end of the text, or the subtraction wraps.
    size_t ulLen = std::min(ulMax, str.size() - ulFrom);
    // The rest fits as a whole. There is also no following byte for the check below to look at.
    if (ulFrom + ulLen == str.size())
        return ulLen;
    // Looks at the first byte after the prefix: a continuation byte (10xxxxxx) means the cut falls
    // inside a character. With ulMax 45 and a three-byte character at offsets 44 to 46, byte 45 is
    // a continuation and byte 44 is not, so the length becomes 44. Stopping at 1 keeps callers
    // moving forward even on malformed text.
    while (ulLen > 1 && (static_cast<uint8_t>(str[ulFrom + ulLen]) & 0xC0) == 0x80)
        --ulLen;
    return ulLen;
}

/* "=?utf-8?B?...?=" words of the text, folded onto continuation lines;
 * nothing for an empty text. */
void AddBase64String(std::string *pstrOut, const std::string &strText)
{
    for (size_t ulPos = 0; ulPos < strText.size();) {
        // 45 bytes become 60 Base64 characters, and 12 more frame them: 72 in all, within the 75
        // that an encoded word may have. Cutting between characters lets each word be decoded
        // alone.
        const size_t ulLen = Utf8Prefix(strText, ulPos, kWordBytes);
        // Mail readers drop the white space between neighbouring encoded words, so the fold adds
        // no gap to the text. 100 ASCII bytes give three words of 45, 45 and 10 bytes.
        if (ulPos != 0)
            *pstrOut += "\r\n ";
        *pstrOut += "=?utf-8?B?";
        *pstrOut += Base64(reinterpret_cast<const uint8_t *>(strText.data() + ulPos), ulLen);
        *pstrOut += "?=";
        ulPos += ulLen;
    }
}

// The line is built apart and added only if it holds an address, so a list that is empty or has
// just blank addresses leaves no bare label in the header.
void AddAddrLine(std::string *pstrOut, const char *pszLabel, const std::vector<EMAIL_OBJ_S::EMAIL_ADDR_S> &astAddr)
{
    std::string strLine;
    for (const EMAIL_OBJ_S::EMAIL_ADDR_S &st : astAddr) {
        if (st.strAddr.empty())
            continue;
        // Tests the text built so far, not the position in the list: a skipped first entry then
        // leaves no leading comma. The tab marks a continuation line.
        if (!strLine.empty())
            strLine += ",\r\n\t";
        AddBase64String(&strLine, st.strName);
        strLine += "<" + st.strAddr + ">";
    }
    if (!strLine.empty())
        *pstrOut += pszLabel + strLine + "\r\n";
}

/* "Date: " line in the recorder's zone; English names whatever the
 * process locale. */
std::string DateLine()
{
    static const char *const kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CFG_DST_S stDst{};
    // The daylight saving bias counts only if the setting could be read and is switched on;
    // otherwise it is 0.
    const uint32_t u32Bias = Cfg_Get(CFG_DST_CMD, &stDst) == BP_OK && stDst.u16Enable == 1 ? stDst.u16Bias : 0;
    struct tm stTm {};
    BP_TIME_ZONE_S stZone{};
    // A failed call may leave the structure partly filled; zeroing it gives the formatting below
    // defined values.
    if (BP_GetTimeWithZone(&stTm, &stZone, u32Bias) != BP_OK)
        stTm = tm{};
    const long lOff = stTm.tm_gmtoff / 60;
    // The sign is printed apart, so hours and minutes come from the absolute value. An offset of
    // -12600 seconds is -210 minutes and prints as -0330.
    const long lAbs = lOff < 0 ? -lOff : lOff;
    char szLine[80];
    // The double modulo keeps both table indexes in range even for negative values. A usual line
    // takes 39 characters, well within the buffer.
    snprintf(szLine, sizeof(szLine), "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n",
             kDay[(stTm.tm_wday % 7 + 7) % 7], stTm.tm_mday, kMon[(stTm.tm_mon % 12 + 12) % 12], stTm.tm_year + 1900,
             stTm.tm_hour, stTm.tm_min, stTm.tm_sec, lOff < 0 ? '-' : '+', lAbs / 60, lAbs % 60);
    return szLine;
}

/* __ProcessEmailHeader. Bcc recipients are given to the server only (the
 * recipient list); every mail says it is MIME. */
void ProcessEmailHeader(EMAIL_OBJ_S *pst)
{
    std::string &str = pst->strOut;
    str += DateLine();
    if (!pst->strSenderAddr.empty()) {
        str += "From: ";
        AddBase64String(&str, pst->strSenderName);
        str += "<" + pst->strSenderAddr + ">\r\n";
    }
    AddAddrLine(&str, "To: ", pst->astTo);
    AddAddrLine(&str, "Cc: ", pst->astCc);
    if (pst->bSubject) {
        str += "Subject: ";
        AddBase64String(&str, pst->strSubject);
        str += "\r\n";
    }
    // Each of these lines already ends in CRLF, added by Email_AddHeader.
    str += pst->strExtraHeader;
    str += "MIME-Version: 1.0\r\n";
    // With pictures the message is multipart/mixed. The blank line ends the mail header, and the
    // first delimiter opens the part that holds the texts.
    if (!pst->astAttach.empty()) {
        pst->strPartBoundary = kPartBoundary;
        str += "Content-Type: multipart/mixed; boundary=\"" + pst->strPartBoundary + "\"\r\n\r\n";
        str += "This is a multipart message in MIME format.\r\n\r\n";
        str += "--" + pst->strPartBoundary + "\r\n";
    }
    // The same line serves two places: without pictures it belongs to the mail header, with
    // pictures it is the header of the first mixed part. The blank line ends either one.
    if (!pst->astBody.empty()) {
        pst->strBodyBoundary = kBodyBoundary;
        str += "Content-Type: multipart/alternative; boundary=\"" + pst->strBodyBoundary + "\"\r\n\r\n";
    } else if (pst->astAttach.empty()) {
        str += "\r\n"; /* the header block still ends */
    }
}

/* __ProcessEmailBodyPart: false once every part is out. Line feeds of the
 * text go out as CRLF (SMTP carries no bare line feeds). */
bool ProcessEmailBodyPart(EMAIL_OBJ_S *pst)
{
    if (pst->ulCursor >= pst->astBody.size())
        return false;
    EMAIL_OBJ_S::EMAIL_ITEM_S &st = pst->astBody[pst->ulCursor];
    // The first step of a part writes just its header; the text follows from the next step on.
    if (!st.bOpen) {
        st.bOpen = true;
        st.ulPos = 0;
        if (!pst->strBodyBoundary.empty())
            pst->strOut += "--" + pst->strBodyBoundary + "\r\n";
        pst->strOut += "Content-Type: " + st.strMime + "; charset=utf-8\r\n";
        pst->strOut += "Content-Transfer-Encoding: 8bit\r\n\r\n";
        return true;
    }
    const size_t ulLen = std::min(kBodyPiece, st.strText.size() - st.ulPos);
    // Reached when the text is used up, or at once for an empty one. This step puts out nothing
    // and moves to the next part; after the last part it returns false.
    if (ulLen == 0) {
        st.bOpen = false;
        ++pst->ulCursor;
        return pst->ulCursor < pst->astBody.size();
    }
    for (size_t i = 0; i < ulLen; ++i) {
        const char c = st.strText[st.ulPos + i];
        // The look back goes to the whole text, not the piece: a CR at offset 255 and its LF at
        // 256 fall into different pieces and still get no second CR. "a\nb" becomes "a\r\nb",
        // while an existing CRLF stays as it is.
        if (c == '\n' && (st.ulPos + i == 0 || st.strText[st.ulPos + i - 1] != '\r'))
            pst->strOut += '\r';
        pst->strOut += c;
    }
    st.ulPos += ulLen;
    return true;
}

/* __ProcessEmailPicAttachment: false once every picture is out. */
bool ProcessEmailPicAttachment(EMAIL_OBJ_S *pst)
{
    if (pst->ulCursor >= pst->astAttach.size())
        return false;
    EMAIL_OBJ_S::EMAIL_ITEM_S &st = pst->astAttach[pst->ulCursor];
    if (!st.bHeaderWritten) {
        st.bHeaderWritten = true;
        // Set here and not when the picture is added, so that a repeated run encodes it from the
        // start.
        st.u32Left = st.u32Size;
        std::string &str = pst->strOut;
        if (!pst->strPartBoundary.empty())
            str += "\r\n--" + pst->strPartBoundary + "\r\n";
        str += "Content-Type: " + st.strMime + ";\r\n name=\"" + st.strName + "\"\r\n";
        str += "Content-Disposition: attachment;\r\n filename=\"" + st.strName + "\"\r\n";
        str += "Content-Transfer-Encoding: base64\r\n\r\n";
        return true;
    }
    // Continues where the last step stopped. A picture of 10000 bytes takes two data steps: 7638
    // bytes, then the remaining 2362 as 41 full lines and one of 25 bytes.
    const uint8_t *pu8 = st.pu8Data + (st.u32Size - st.u32Left);
    for (size_t i = 0; i < kChunkLines && st.u32Left > 0; ++i) {
        // 57 is a multiple of 3, so full lines carry no padding and it can appear only on the
        // picture's last line.
        const size_t ulLen = std::min<size_t>(kLineBytes, st.u32Left);
        pst->strOut += Base64(pu8, ulLen);
        pst->strOut += "\r\n";
        pu8 += ulLen;
        st.u32Left -= static_cast<uint32_t>(ulLen);
    }
    // A picture of size 0 also ends here, after its header and without data. The end of the list
    // is noticed on the next call.
    if (st.u32Left == 0)
        ++pst->ulCursor;
    return true;
}

/* One step of the producer; false at the end of the message. */
bool Advance(EMAIL_OBJ_S *pst)
{
    switch (pst->u32State) {
    case EMAIL_ST_START:
        // Everything an earlier run may have left is reset, so the same mail can be produced again
        // even after a transfer that stopped halfway.
        pst->strOut.clear();
        pst->ulOutPos = 0;
        pst->strBodyBoundary.clear();
        pst->strPartBoundary.clear();
        for (EMAIL_OBJ_S::EMAIL_ITEM_S &st : pst->astBody)
            st.bOpen = false;
        for (EMAIL_OBJ_S::EMAIL_ITEM_S &st : pst->astAttach)
            st.bHeaderWritten = false;
        pst->ulCursor = 0;
        pst->u32State = EMAIL_ST_HEADER;
        return true;
    case EMAIL_ST_HEADER:
        ProcessEmailHeader(pst);
        pst->u32State = EMAIL_ST_BODY;
        return true;
    case EMAIL_ST_BODY:
        if (!ProcessEmailBodyPart(pst)) {
            // The pictures use the same index and must begin with their first item.
            pst->ulCursor = 0;
            pst->u32State = EMAIL_ST_BODY_END;
        }
        return true;
    case EMAIL_ST_BODY_END:
        // The line break belongs to the delimiter, which must start a line even if the text does
        // not end with one.
        if (!pst->strBodyBoundary.empty()) {
            pst->strOut += "\r\n--" + pst->strBodyBoundary + "--\r\n";
            pst->strBodyBoundary.clear();
        }
        pst->u32State = EMAIL_ST_ATTACH;
        return true;
    case EMAIL_ST_ATTACH:
        if (!ProcessEmailPicAttachment(pst))
            pst->u32State = EMAIL_ST_PART_END;
        return true;
    case EMAIL_ST_PART_END:
        if (!pst->strPartBoundary.empty()) {
            pst->strOut += "\r\n--" + pst->strPartBoundary + "--\r\n";
            pst->strPartBoundary.clear();
        }
        pst->u32State = EMAIL_ST_DONE;
        return true;
    default:
        // Back to the start: the caller gets one end of message, and a further read would begin
        // the mail anew.
        pst->u32State = EMAIL_ST_START;
        return false;
    }
}

// Null texts become empty ones. An entry without an address stays in the list, so the index in
// Email_RcptList still counts it.
void AddAddr(std::vector<EMAIL_OBJ_S::EMAIL_ADDR_S> *pastList, const char *pszAddr, const char *pszName)
{
    pastList->push_back({pszAddr != nullptr ? pszAddr : "", pszName != nullptr ? pszName : ""});
}

} // namespace

// The caller owns the mail and ends it with Email_Destroy. Without a configuration the sender
// stays empty and no "From: " line is written.
EMAIL_OBJ_S *Email_Create(const CFG_EMAIL_S *pstCfg, const char *pszSubject)
{
    auto *pst = new (std::nothrow) EMAIL_OBJ_S;
    if (pst == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to BP_malloc New pstEmailObj.");
        return nullptr;
    }
    pst->u32CreateTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    if (pstCfg != nullptr) {
        pst->strSenderAddr = Cut(pstCfg->szSenderAddr, sizeof(pstCfg->szSenderAddr));
        pst->strSenderName = Cut(pstCfg->szSenderName, sizeof(pstCfg->szSenderName));
    }
    if (pszSubject != nullptr) {
        pst->bSubject = true;
        pst->strSubject = pszSubject;
    }
    return pst;
}

void Email_AddTo(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName)
{
    if (pstMail != nullptr)
        AddAddr(&pstMail->astTo, pszAddr, pszName);
}

void Email_AddCc(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName)
{
    if (pstMail != nullptr)
        AddAddr(&pstMail->astCc, pszAddr, pszName);
}

void Email_AddBcc(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName)
{
    if (pstMail != nullptr)
        AddAddr(&pstMail->astBcc, pszAddr, pszName);
}

void Email_AddCfgRecipients(EMAIL_OBJ_S *pstMail, const CFG_EMAIL_S *pstCfg)
{
    using ADD_PF = void (*)(EMAIL_OBJ_S *, const char *, const char *);
    // The order must match the three slots of a recipient group: index 0 is To, 1 is Cc, 2 is Bcc.
    static const ADD_PF kAdd[3] = {Email_AddTo, Email_AddCc, Email_AddBcc};
    // pstCfg must not be null. The cut texts are temporaries that live until the call returns,
    // which is enough because AddAddr stores copies.
    for (const auto &astGroup : pstCfg->astRcpt)
        for (size_t k = 0; k < 3; ++k)
            if (astGroup[k].u32Enable == 1)
                kAdd[k](pstMail, Cut(astGroup[k].szAddr, sizeof(astGroup[k].szAddr)).c_str(),
                        Cut(astGroup[k].szName, sizeof(astGroup[k].szName)).c_str());
}

// Takes one complete header line without its line end. Lines keep the order in which they were
// added.
void Email_AddHeader(EMAIL_OBJ_S *pstMail, const char *pszLine)
{
    if (pstMail != nullptr && pszLine != nullptr)
        pstMail->strExtraHeader += std::string(pszLine) + "\r\n";
}

void Email_AddBody(EMAIL_OBJ_S *pstMail, const char *pszMimeType, const char *pszText, uint32_t u32Len)
{
    if (pstMail == nullptr || pszText == nullptr)
        return;
    EMAIL_OBJ_S::EMAIL_ITEM_S st;
    st.strMime = pszMimeType != nullptr ? pszMimeType : "text/plain";
    st.strName = st.strMime;
    // Text beyond 65535 bytes is dropped. The copy lets the caller release its buffer right after
    // the call.
    st.strText.assign(pszText, std::min(u32Len, kEmailBodyMax));
    pstMail->astBody.push_back(std::move(st));
}

void Email_AddPicAttachment(EMAIL_OBJ_S *pstMail, const uint8_t *pu8Data, uint32_t u32Size, const char *pszName,
                            const char *pszMimeType)
{
    // A null pointer is accepted only with size 0, as then no data is read through it.
    if (pstMail == nullptr || (pu8Data == nullptr && u32Size != 0))
        return;
    EMAIL_OBJ_S::EMAIL_ITEM_S st;
    st.strName = pszName != nullptr ? pszName : "UNNAMED";
    st.strMime = pszMimeType != nullptr ? pszMimeType : "image/jpeg";
    st.pu8Data = pu8Data;
    st.u32Size = u32Size;
    pstMail->astAttach.push_back(std::move(st));
}

// Has the form of a libcurl read callback: the return value is the number of bytes placed in
// pcBuf, and 0 tells libcurl that the upload is complete.
size_t Email_GetData(char *pcBuf, size_t ulSize, size_t ulCount, void *pvMail)
{
    auto *pst = static_cast<EMAIL_OBJ_S *>(pvMail);
    const size_t ulWant = ulSize * ulCount;
    if (ulWant == 0 || pst == nullptr) {
        NET_LOG(BP_LOG_DETAIL, BP_OK, "No data to read, return.");
        return 0;
    }
    // Some steps produce no text, such as the start or the end of a body part. The loop goes on
    // past them, since returning 0 there would end the mail early.
    while (pst->ulOutPos >= pst->strOut.size()) {
        pst->strOut.clear();
        pst->ulOutPos = 0;
        if (!Advance(pst))
            return 0;
    }
    // Text that does not fit stays for the next call: a chunk of 10452 characters read in pieces
    // of 4096 goes out as 4096, 4096 and 2260.
    const size_t ulLen = std::min(ulWant, pst->strOut.size() - pst->ulOutPos);
    memcpy(pcBuf, pst->strOut.data() + pst->ulOutPos, ulLen);
    pst->ulOutPos += ulLen;
    return ulLen;
}

// Null is allowed. Picture buffers stay with the caller.
void Email_Destroy(EMAIL_OBJ_S *pstMail)
{
    delete pstMail;
}

std::string Email_RcptList(const EMAIL_OBJ_S *pstMail, size_t ulIndex, bool *pbEnd)
{
    *pbEnd = false;
    // One running index covers the three lists in turn. With two To, one Cc and one Bcc entry,
    // index 3 becomes 1 after To and 0 after Cc, which is the Bcc entry.
    for (const auto *pastList : {&pstMail->astTo, &pstMail->astCc, &pstMail->astBcc}) {
        // A blank address gives an empty text while *pbEnd stays false, so the caller can tell it
        // from the end of the list and go on.
        if (ulIndex < pastList->size())
            return (*pastList)[ulIndex].strAddr.empty() ? "" : "<" + (*pastList)[ulIndex].strAddr + ">";
        ulIndex -= pastList->size();
    }
    *pbEnd = true;
    return "";
}
