/*
 * A temporary root for one test: a fresh directory under $TMPDIR that the
 * platform's root prefix points at while the object lives, with a board
 * profile written from the given lines. Removed on destruction unless the
 * test (or the suite sharing it) failed and NVR_KEEP_ROOT is set; the
 * kept path is printed.
 */
#ifndef NVR_TESTS_SUPPORT_TEST_ROOT_H
#define NVR_TESTS_SUPPORT_TEST_ROOT_H

#include <cstdint>
#include <string>
#include <vector>

class TestRoot {
public:
    explicit TestRoot(const std::vector<std::string> &vecBoardLines = {});
    ~TestRoot();
    TestRoot(const TestRoot &) = delete;
    TestRoot &operator=(const TestRoot &) = delete;

    const std::string &Dir() const { return m_strDir; }
    /* Rooted path of a system path. */
    std::string Path(const std::string &strAbs) const { return m_strDir + strAbs; }
    /* Writes a file under the root (parents made). */
    void WriteFile(const std::string &strAbs, const std::string &strContent) const;
    std::string ReadFile(const std::string &strAbs) const;
    /* Factory settings giving every service port of the recorder a free
     * loopback port (so parallel tests never collide), plus strExtra lines.
     * Returns the ports in configuration order: HTTP, RTSP, media, client
     * message, HTTPS, ONVIF. */
    std::vector<uint16_t> WriteFactoryPorts(const std::string &strExtra = "") const;
    /* Factory settings of strText's lines, and a free loopback port for
     * every service port strText leaves out: a recorder of a test never
     * listens on a built-in port (80, 554 ...), where another test's
     * recorder may be listening. */
    void WriteFactory(const std::string &strText) const;

private:
    std::string m_strDir;
};

/* Source and build directories of the checkout (from the test environment). */
std::string TestSourceDir();
std::string TestBuildDir();

/* The shipped PTZ protocol templates (tools/ptztemplate) into
 * ROOT/program/sysres/ptztemplate, as tools/mkroot.sh installs them: a box
 * with analog channels does not start without them. */
void TestInstallPtzTemplates(const TestRoot &stRoot);

#endif
