/*
 * Device-service answers checked against ONVIF's published schemas by
 * xmllint, without the network. The schema of devicemgmt.wsdl is taken out
 * of the WSDL into a scratch folder beside links to the published files, so
 * its relative imports resolve; a stand-in SOAP 1.2 envelope schema asks for
 * exactly one body element that those schemas declare (strict), so an answer
 * the schemas do not know fails too.
 *
 * The published folder: $NVR_ONVIF_SCHEMA_DIR, else the first
 * "shared/onvif-schema" beside the checkout or beside one of its parents.
 * The repository carries only what this project wrote, so a clone with
 * nothing beside it has no such folder: the checks that need it are then
 * skipped (CTest reports them skipped by the line ONVIF_SCHEMA_OR_SKIP
 * prints), unless $NVR_ONVIF_SCHEMA_REQUIRED asks for the folder, as CI does.
 */
#ifndef NVR_TESTS_ONVIF_ONVIF_SCHEMA_CAPS_H
#define NVR_TESTS_ONVIF_ONVIF_SCHEMA_CAPS_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

/* The published schema folder; "" when there is none. */
inline std::string OnvifSchemaFolder()
{
    if (const char *psz = getenv("NVR_ONVIF_SCHEMA_DIR"); psz != nullptr && *psz != '\0')
        return psz;
    std::string strDir = TestSourceDir();
    while (!strDir.empty() && strDir != "/") {
        const std::string strCand = strDir + "/../shared/onvif-schema";
        if (access((strCand + "/devicemgmt.wsdl").c_str(), R_OK) == 0)
            return strCand;
        strDir = strDir.substr(0, strDir.find_last_of('/'));
    }
    return "";
}

/* Whether a check against the schemas can run: true with the folder;
 * false with the line to print when it cannot. *pbSkip says whether that
 * is a skip (no folder anywhere) or a failure: CI requires the folder, a
 * variable naming a folder without the schemas is a mistake to show, and
 * a case that already failed must not read as skipped. */
inline bool OnvifSchemaReady(bool bFailedBefore, bool *pbSkip, std::string *pstrLine)
{
    const std::string strFolder = OnvifSchemaFolder();
    *pbSkip = false;
    if (!strFolder.empty() && access((strFolder + "/devicemgmt.wsdl").c_str(), R_OK) == 0)
        return true;
    const char *pszDir = getenv("NVR_ONVIF_SCHEMA_DIR");
    if (pszDir != nullptr && *pszDir != '\0') {
        *pstrLine = "onvif-schema: NVR_ONVIF_SCHEMA_DIR=" + strFolder + " holds no devicemgmt.wsdl";
        return false;
    }
    const std::string strWhere = "looked for ../shared/onvif-schema from " + TestSourceDir() +
                                 " and each folder above it, and NVR_ONVIF_SCHEMA_DIR is unset";
    const char *pszNeed = getenv("NVR_ONVIF_SCHEMA_REQUIRED");
    if (pszNeed != nullptr && *pszNeed != '\0' && strcmp(pszNeed, "0") != 0) {
        *pstrLine = "onvif-schema: required (NVR_ONVIF_SCHEMA_REQUIRED) and missing: " + strWhere;
        return false;
    }
    if (bFailedBefore) {
        *pstrLine = "onvif-schema: not found (" + strWhere + ")";
        return false;
    }
    *pbSkip = true;
    *pstrLine = "onvif-schema: skipped, ONVIF's schema folder not found (" + strWhere +
                "); set NVR_ONVIF_SCHEMA_DIR to a folder of ONVIF's published WSDL and XSD files to run this check";
    return false;
}

/* In a case or a SetUp: goes on when the published folder is there, else
 * skips or fails the case with the one line OnvifSchemaReady gave. The
 * skip line goes to stdout too: CTest's SKIP_REGULAR_EXPRESSION reads it
 * there, whatever gtest's brief output keeps. */
#define ONVIF_SCHEMA_OR_SKIP()                                                                  \
    do {                                                                                        \
        bool bSchemaSkip_ = false;                                                              \
        std::string strSchemaLine_;                                                             \
        if (!OnvifSchemaReady(::testing::Test::HasFailure(), &bSchemaSkip_, &strSchemaLine_)) { \
            if (!bSchemaSkip_)                                                                  \
                FAIL() << strSchemaLine_;                                                       \
            printf("%s\n", strSchemaLine_.c_str());                                             \
            fflush(stdout);                                                                     \
            GTEST_SKIP() << strSchemaLine_;                                                     \
        }                                                                                       \
    } while (0)

inline std::string OnvifSchemaRead(const std::string &strPath)
{
    std::ifstream stIn(strPath, std::ios::binary);
    std::ostringstream stOut;
    stOut << stIn.rdbuf();
    return stOut.str();
}

inline bool OnvifSchemaWrite(const std::string &strPath, const std::string &strText)
{
    std::ofstream stOut(strPath, std::ios::binary | std::ios::trunc);
    stOut << strText;
    return static_cast<bool>(stOut);
}

/* The embedded schema of a WSDL as a schema document of its own: the
 * namespace prefixes it borrows from the WSDL's root are declared on it.
 * "" when the WSDL holds no schema. */
inline std::string OnvifSchemaOfWsdl(const std::string &strWsdl)
{
    const size_t ulRoot = strWsdl.find("<wsdl:definitions");
    const size_t ulFrom = strWsdl.find("<xs:schema");
    const size_t ulTo = strWsdl.find("</xs:schema>");
    if (ulRoot == std::string::npos || ulFrom == std::string::npos || ulTo == std::string::npos)
        return "";
    const std::string strRoot = strWsdl.substr(ulRoot, strWsdl.find('>', ulRoot) - ulRoot);
    const size_t ulHeadEnd = strWsdl.find('>', ulFrom);
    std::string strHead = strWsdl.substr(ulFrom, ulHeadEnd - ulFrom);
    for (size_t ulAt = strRoot.find(" xmlns:"); ulAt != std::string::npos; ulAt = strRoot.find(" xmlns:", ulAt + 1)) {
        const size_t ulEq = strRoot.find('=', ulAt);
        const size_t ulEnd = strRoot.find('"', strRoot.find('"', ulEq) + 1);
        if (ulEq == std::string::npos || ulEnd == std::string::npos)
            break;
        const std::string strName = strRoot.substr(ulAt, ulEq - ulAt + 1);
        if (strHead.find(strName) == std::string::npos)
            strHead += strRoot.substr(ulAt, ulEnd + 1 - ulAt);
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + strHead +
           strWsdl.substr(ulHeadEnd, ulTo + 12 - ulHeadEnd) + "\n";
}

/* Fills strScratch (an existing, empty directory) and returns the schema
 * to validate answers with; "" when the published folder is missing. */
inline std::string OnvifSchemaBuild(const std::string &strScratch)
{
    const std::string strFolder = OnvifSchemaFolder();
    DIR *pstDir = strFolder.empty() ? nullptr : opendir(strFolder.c_str());
    if (pstDir == nullptr)
        return "";
    while (const struct dirent *pstEnt = readdir(pstDir)) {
        const std::string strName = pstEnt->d_name;
        if (strName != "." && strName != "..")
            (void)symlink((strFolder + "/" + strName).c_str(), (strScratch + "/" + strName).c_str());
    }
    closedir(pstDir);
    const std::string strDevice = OnvifSchemaOfWsdl(OnvifSchemaRead(strFolder + "/devicemgmt.wsdl"));
    const std::string strEnvelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "targetNamespace=\"http://www.w3.org/2003/05/soap-envelope\" elementFormDefault=\"qualified\">\n"
        "<xs:import namespace=\"http://www.onvif.org/ver10/device/wsdl\" schemaLocation=\"./devicemgmt.xsd\"/>\n"
        "<xs:element name=\"Envelope\"><xs:complexType><xs:sequence>\n"
        "<xs:element name=\"Header\" minOccurs=\"0\"><xs:complexType><xs:sequence><xs:any namespace=\"##any\" "
        "processContents=\"lax\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence><xs:anyAttribute "
        "processContents=\"lax\"/></xs:complexType></xs:element>\n"
        "<xs:element name=\"Body\"><xs:complexType><xs:sequence><xs:any namespace=\"##other\" "
        "processContents=\"strict\"/></xs:sequence><xs:anyAttribute processContents=\"lax\"/></xs:complexType>"
        "</xs:element>\n"
        "</xs:sequence><xs:anyAttribute processContents=\"lax\"/></xs:complexType></xs:element>\n"
        "</xs:schema>\n";
    if (strDevice.empty() || !OnvifSchemaWrite(strScratch + "/devicemgmt.xsd", strDevice) ||
        !OnvifSchemaWrite(strScratch + "/answer-envelope.xsd", strEnvelope))
        return "";
    return strScratch + "/answer-envelope.xsd";
}

/* The SOAP envelope of an HTTP answer (everything from its first '<'). */
inline std::string OnvifSchemaEnvelope(const std::string &strHttp)
{
    const size_t ulBody = strHttp.find("\r\n\r\n");
    const size_t ulAt = strHttp.find('<', ulBody == std::string::npos ? 0 : ulBody);
    return ulAt == std::string::npos ? "" : strHttp.substr(ulAt);
}

/* Validates every named envelope with one xmllint run (the schemas are
 * compiled once). Returns, per name, "" when it is valid, else xmllint's
 * lines about it. */
inline std::map<std::string, std::string>
OnvifSchemaCheck(const std::string &strSchema, const std::string &strScratch,
                 const std::vector<std::pair<std::string, std::string>> &vecAnswers)
{
    std::vector<std::string> vecArgv = {"xmllint", "--nonet", "--noout", "--schema", strSchema};
    for (size_t i = 0; i < vecAnswers.size(); i++) {
        vecArgv.push_back(strScratch + "/answer" + std::to_string(i) + ".xml");
        (void)OnvifSchemaWrite(vecArgv.back(), vecAnswers[i].second);
    }
    TestProcess stLint(vecArgv, strScratch);
    int s32Code = -1;
    const bool bEnded = stLint.Wait(kTestProcessWaitMs, &s32Code);
    const std::string strErr = stLint.Stderr();
    std::map<std::string, std::string> mapOut;
    for (size_t i = 0; i < vecAnswers.size(); i++) {
        const std::string &strFile = vecArgv[5 + i];
        std::string strLines;
        std::istringstream stIn(strErr);
        bool bValid = false;
        for (std::string strLine; std::getline(stIn, strLine);) {
            if (strLine == strFile + " validates")
                bValid = true;
            else if (strLine.compare(0, strFile.size() + 1, strFile + ":") == 0 || strLine == strFile + " fails to validate")
                strLines += strLine + "\n";
        }
        mapOut[vecAnswers[i].first] = bEnded && bValid ? "" : (strLines.empty() ? "no verdict:\n" + strErr : strLines);
    }
    return mapOut;
}

#endif
