/*
 * The maintenance control socket's protocol, shared by the server in
 * bp_mt.cpp and the tools/nvrmt client; not for other code.
 *
 * The client sends one request per line ("list" or "run <module>
 * <command words...> [parameters...]"); words are separated by blanks. The
 * server answers each request with the command's output followed by one end
 * line ".END <code> <text>\n" (code 0: success). The output travels as lines:
 * a line of output that begins with '.' is sent with one more '.' in front,
 * so no output line can pass for the end line; a final line break is added
 * when the output does not end with one. Several requests may follow on one
 * connection; the server closes it when the client does.
 */
#ifndef NVR_PLATFORM_BP_MT_PROTO_H
#define NVR_PLATFORM_BP_MT_PROTO_H

#include <cstdint>
#include <cstdlib>
#include <string>

#define BP_MT_SOCK_PATH "/var/run/nvrcore.mt"
#define BP_MT_PROTO_END ".END "
/* Longest request line the server accepts. */
#define BP_MT_PROTO_MAX_LINE 4096u

inline std::string BP_MT_ProtoStuff(const std::string &strOut)
{
    std::string str;
    str.reserve(strOut.size() + 16);
    bool bLineStart = true;
    for (char c : strOut) {
        if (bLineStart && c == '.')
            str += '.';
        str += c;
        bLineStart = c == '\n';
    }
    if (!strOut.empty() && !bLineStart)
        str += '\n';
    return str;
}

/* Client side: one line of an answer without its '\n'. Returns 1 for an
 * output line (*pstrOut gets it), 2 for the end line (*pu32Code and
 * *pstrOut get code and text), 0 for a line that breaks the protocol. */
inline int BP_MT_ProtoParseLine(const std::string &strLine, std::string *pstrOut, uint32_t *pu32Code)
{
    static const std::string s_strEnd = BP_MT_PROTO_END;
    if (strLine.empty() || strLine[0] != '.') {
        *pstrOut = strLine;
        return 1;
    }
    if (strLine.size() > 1 && strLine[1] == '.') {
        *pstrOut = strLine.substr(1);
        return 1;
    }
    if (strLine.compare(0, s_strEnd.size(), s_strEnd) != 0)
        return 0;
    const char *pszCode = strLine.c_str() + s_strEnd.size();
    char *pszEnd = nullptr;
    unsigned long ulCode = strtoul(pszCode, &pszEnd, 10);
    if (pszEnd == pszCode || ulCode > UINT32_MAX)
        return 0;
    *pu32Code = static_cast<uint32_t>(ulCode);
    *pstrOut = *pszEnd == ' ' ? std::string(pszEnd + 1) : std::string(pszEnd);
    return 2;
}

#endif
