/*
 * The scripted DDNS service (tests/support/ddns_fake.py) as a test peer:
 * plain HTTP, or HTTPS with a certificate signed by a test CA made here.
 */
#ifndef NVR_TESTS_SUPPORT_DDNS_FAKE_H
#define NVR_TESTS_SUPPORT_DDNS_FAKE_H

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_process.h"
#include "tests/support/test_wait.h"
#include "tests/support/test_root.h"

/* A test CA (DIR/ca.pem) and a server certificate for 127.0.0.1 and
 * "localhost" signed by it (DIR/server.pem, DIR/server.key), made with
 * openssl. */
inline bool TestMakeServerCerts(const std::string &strDir)
{
    auto Run = [&](const std::vector<std::string> &vecArgv) {
        TestProcess stProc(vecArgv, strDir);
        int s32Code = -1;
        return stProc.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
    };
    const std::string d = strDir + "/";
    std::ofstream(d + "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    return Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
                d + "ca.pem", "-days", "2", "-subj", "/CN=Test CA"}) &&
           Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out",
                d + "server.csr", "-subj", "/CN=localhost"}) &&
           Run({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "ext.cnf"});
}

class DdnsFake {
public:
    /* strDir: an existing directory of the test's own. With bTls a CA and
     * a certificate for 127.0.0.1 and "localhost" are made with openssl;
     * CaFile() names the CA. */
    bool Start(const std::string &strDir, bool bTls = false)
    {
        m_strDir = strDir;
        std::vector<std::string> vecArgv = {"python3", TestSourceDir() + "/tests/support/ddns_fake.py", strDir};
        if (bTls) {
            if (!MakeCerts())
                return false;
            vecArgv.push_back(strDir + "/server.pem");
            vecArgv.push_back(strDir + "/server.key");
        }
        SetAnswers({});
        m_pProc = std::make_unique<TestProcess>(vecArgv, strDir);
        /* A Python start: a process's time, not a request's (a crash ends
         * the wait at once). */
        return m_pProc->WaitFor([this] { return Port() != 0; }, kTestProcessWaitMs);
    }
    uint16_t Port() const
    {
        const std::string strOut = m_pProc->Stdout();
        const size_t ulPos = strOut.find("PORT ");
        return ulPos == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(strOut.substr(ulPos + 5)));
    }
    struct ANSWER_S {
        std::string strPrefix;
        int s32Status;
        std::string strBody;
    };
    void SetAnswers(const std::vector<ANSWER_S> &vec) const
    {
        std::ofstream os(m_strDir + "/answers", std::ios::trunc);
        for (const auto &st : vec)
            os << st.strPrefix << '\t' << st.s32Status << '\t' << st.strBody << '\n';
    }
    /* Request lines seen so far: "<request line>\t<Authorization>\t<agent>". */
    std::vector<std::string> Requests() const
    {
        std::ifstream is(m_strDir + "/requests");
        std::vector<std::string> vec;
        for (std::string str; std::getline(is, str);)
            vec.push_back(str);
        return vec;
    }
    void ClearRequests() const { std::ofstream(m_strDir + "/requests", std::ios::trunc); }
    std::string CaFile() const { return m_strDir + "/ca.pem"; }

private:
    bool MakeCerts() { return TestMakeServerCerts(m_strDir); }

    std::string m_strDir;
    std::unique_ptr<TestProcess> m_pProc;
};

#endif
