/*
 * The ONVIF camera stand-in's frame, for the files that add the operations
 * of one service area (onvif_sim_ops_*.cpp): every operation goes through
 * SIM_Handle (scenario rules, credentials, then the answer), and an area
 * registers the built-in answers of its operations.
 */
#ifndef NVR_TESTS_ONVIF_SIM_H
#define NVR_TESTS_ONVIF_SIM_H

#include <string>

struct soap;

int SIM_Handle(struct soap *pstSoap, const char *pszOp);
/* One line (or block) into the request log. */
void SIM_Log(const std::string &strLine);

/* The directory of the scenario file; "{XADDR}" and "{HOST}" expanded. */
std::string SIM_Dir();
std::string SIM_Expand(const std::string &str);

/* Built-in answer body of an operation, "" for one the area does not know. */
using SIM_DEFAULTS_PF = std::string (*)(const std::string &strOp);
struct SIM_DEFAULTS_REG {
    explicit SIM_DEFAULTS_REG(SIM_DEFAULTS_PF pfnDefaults);
};

/* An operation answered under its own name, or under another label (two
 * services with one operation name). */
#define SIM_OP_AS(prefix, name, label)                                                                              \
    extern "C" int __##prefix##__##name(struct soap *pstSoap, struct _##prefix##__##name *,                          \
                                         struct _##prefix##__##name##Response *)                                     \
    {                                                                                                               \
        return SIM_Handle(pstSoap, label);                                                                           \
    }
#define SIM_OP(prefix, name) SIM_OP_AS(prefix, name, #name)

#endif
