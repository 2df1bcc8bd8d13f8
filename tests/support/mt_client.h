/*
 * Runs a maintenance command of the process under test through its local
 * control socket, as tools/nvrmt does, and returns what the command
 * printed with the protocol's end line.
 */
#ifndef NVR_TESTS_SUPPORT_MT_CLIENT_H
#define NVR_TESTS_SUPPORT_MT_CLIENT_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_mt_proto.h"
#include "platform/bp/bp_sock_local.h"
#include "tests/support/webserver_sim.h"

/* strLine as the operator types it ("run user online"). */
inline std::string TestRunMt(const std::string &strLine, uint32_t u32WaitMs = 5000)
{
    EXPECT_EQ(0u, BP_MT_StartServer());
    const int s32Fd = BP_SOCK_ConnectLocal(BP_MT_SOCK_PATH);
    EXPECT_GE(s32Fd, 0);
    if (s32Fd < 0)
        return {};
    const std::string strSend = strLine + "\n";
    EXPECT_EQ(static_cast<ssize_t>(strSend.size()), send(s32Fd, strSend.data(), strSend.size(), MSG_NOSIGNAL));
    std::string strGot;
    char acBuf[4096];
    while (strGot.find(BP_MT_PROTO_END) == std::string::npos) {
        const long n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), u32WaitMs);
        if (n <= 0)
            break;
        strGot.append(acBuf, static_cast<size_t>(n));
    }
    close(s32Fd);
    return strGot;
}

#endif
