/*
 * The ONVIF camera stand-in's frame, for the files that add the operations
 * of one service area (onvif_sim_ops_*.cpp): every operation goes through
 * SIM_Handle (scenario rules, credentials, then the answer), and an area
 * registers the built-in answers of its operations.
 */
#ifndef NVR_TESTS_ONVIF_SIM_H
#define NVR_TESTS_ONVIF_SIM_H

#include <cstdint>
#include <string>
#include <vector>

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

/* A camera that keeps state (scenario line "camera-state"): an area's
 * stateful answer to an operation, given the raw request, the built-in
 * answer and the scenario's rules ({directive, op, rest}). Returns 0 when
 * it does not answer the operation, 200 with the answer body, or 400 with
 * a fault's REASON[|DETAIL]. */
struct SIM_CALL_S {
    std::string strOp;
    std::string strRequest;
    std::string strDefault;
    const std::vector<std::vector<std::string>> *pvecRules;
};
using SIM_STATE_PF = int (*)(const SIM_CALL_S &stCall, std::string *pstrAnswer);
struct SIM_STATE_REG {
    explicit SIM_STATE_REG(SIM_STATE_PF pfnState);
};

/* The camera's own clock, in milliseconds from its start, which only a
 * test moves (GET /clock/advance/MS): what the camera does over time (a
 * preset tour) happens as the test moves it, never in real time. An area
 * registers what happens between two readings of the clock; the moves come
 * one at a time, from 0 on. */
using SIM_CLOCK_PF = void (*)(uint64_t u64FromMs, uint64_t u64ToMs);
struct SIM_CLOCK_REG {
    explicit SIM_CLOCK_REG(SIM_CLOCK_PF pfnClock);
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
