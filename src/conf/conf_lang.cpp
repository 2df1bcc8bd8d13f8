/*
 * The custom language: a client imports a package (a zip archive) holding
 * "translation.xml", a flat list of source / translation pairs; start-up
 * merges its translations into copies of the three English language files
 * the interface reads. Only that one entry is taken, inflated under a size
 * cap into a private directory; nothing of the package is ever run or
 * unpacked elsewhere, and the outputs are replaced whole.
 */
#include <fcntl.h>
#include <mxml.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_devinfo.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_xml.h"

namespace {

/* Base file, output file, kind (2: the device file, whose entries sit under
 * "DevConfig"). */
struct LANG_FILE_S {
    const char *pszBase;
    const char *pszOut;
    uint32_t u32Kind; /* also picks the failure line */
};
constexpr LANG_FILE_S kastLangFiles[] = {
    {"res_en.xml", "res_translation.xml", 0},
    {"dgui_en.xml", "dgui_translation.xml", 1},
    {"dev_en.xml", "dev_translation.xml", 2},
};

struct ZipCloser {
    void operator()(zip_t *p) const { zip_discard(p); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *p) const { (void)zip_fclose(p); }
};
using TREE_PTR = CORE_XML_PTR;

/* The private working directory, removed with what it holds. */
class PrivateDir {
public:
    uint32_t Make()
    {
        const std::string strParent = SYS_Path(CONF_LANG_OUT_DIR);
        if (SYS_MakeDirs(strParent) != 0)
            return BP_E_FILE;
        std::string strTmpl = strParent + "/conf_lang.XXXXXX";
        if (mkdtemp(strTmpl.data()) == nullptr)
            return BP_E_FILE;
        m_strDir = strTmpl;
        return BP_OK;
    }
    ~PrivateDir()
    {
        if (m_strDir.empty())
            return;
        for (const char *pszName : m_vecNames)
            (void)unlink((m_strDir + "/" + pszName).c_str());
        (void)rmdir(m_strDir.c_str());
    }
    /* Writes a file of the directory (never through a link). */
    uint32_t Write(const char *pszName, const std::string &strContent)
    {
        m_vecNames.push_back(pszName);
        const std::string strPath = Path(pszName);
        const int s32Fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (s32Fd < 0)
            return BP_E_FILE;
        size_t ulDone = 0;
        while (ulDone < strContent.size()) {
            const ssize_t n = write(s32Fd, strContent.data() + ulDone, strContent.size() - ulDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            ulDone += static_cast<size_t>(n);
        }
        close(s32Fd);
        return ulDone == strContent.size() ? BP_OK : BP_E_FILE;
    }
    std::string Path(const char *pszName) const { return m_strDir + "/" + pszName; }

private:
    std::string m_strDir;
    std::vector<const char *> m_vecNames;
};

/* The package's "translation.xml" (that exact name, a regular entry),
 * inflated up to the cap: the cap is checked on the bytes inflated, never
 * on the size the archive claims. */
uint32_t ReadPackageEntry(std::string *pstrXml)
{
    const std::string strZip = SYS_Path(CONF_LANG_PACKAGE);
    int s32Err = 0;
    std::unique_ptr<zip_t, ZipCloser> pstZip(zip_open(strZip.c_str(), ZIP_RDONLY, &s32Err));
    if (pstZip == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_DecompressFile Failed to open %s. zip err is %d", strZip.c_str(),
                 s32Err);
        return BP_E_FILE;
    }
    const zip_int64_t s64Idx = zip_name_locate(pstZip.get(), CONF_LANG_ENTRY, 0);
    if (s64Idx < 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_DecompressFile No entry %s.", CONF_LANG_ENTRY);
        return BP_E_FILE;
    }
    zip_uint8_t u8OpSys = 0;
    zip_uint32_t u32Attr = 0;
    if (zip_file_get_external_attributes(pstZip.get(), static_cast<zip_uint64_t>(s64Idx), 0, &u8OpSys, &u32Attr) == 0 &&
        u8OpSys == ZIP_OPSYS_UNIX && ((u32Attr >> 16) & S_IFMT) != 0 && ((u32Attr >> 16) & S_IFMT) != S_IFREG) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_DecompressFile Entry %s is not a regular file.", CONF_LANG_ENTRY);
        return BP_E_FILE;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> pstFile(zip_fopen_index(pstZip.get(), static_cast<zip_uint64_t>(s64Idx), 0));
    if (pstFile == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_DecompressFile Failed to open entry %s.", CONF_LANG_ENTRY);
        return BP_E_FILE;
    }
    pstrXml->clear();
    char acBuf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(pstFile.get(), acBuf, sizeof(acBuf));
        if (n < 0) {
            CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_DecompressFile Failed to inflate %s.", CONF_LANG_ENTRY);
            return BP_E_FILE;
        }
        if (n == 0)
            return BP_OK;
        if (pstrXml->size() + static_cast<size_t>(n) > CONF_LANG_ENTRY_MAX) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "__CONF_DecompressFile Entry %s inflates beyond %u bytes.",
                     CONF_LANG_ENTRY, CONF_LANG_ENTRY_MAX);
            return BP_E_PARAM;
        }
        pstrXml->append(acBuf, static_cast<size_t>(n));
    }
}

bool IsElement(mxml_node_t *pstNode, const char *pszName = nullptr)
{
    if (pstNode == nullptr || mxmlGetType(pstNode) != MXML_ELEMENT)
        return false;
    return pszName == nullptr || strcmp(mxmlGetElement(pstNode), pszName) == 0;
}

mxml_node_t *NextElement(mxml_node_t *pstNode)
{
    for (pstNode = mxmlGetNextSibling(pstNode); pstNode != nullptr; pstNode = mxmlGetNextSibling(pstNode)) {
        if (IsElement(pstNode))
            return pstNode;
    }
    return nullptr;
}

/* An element's text: its first child's, empty when that is no text. */
std::string TextOf(mxml_node_t *pstElem)
{
    mxml_node_t *pstChild = mxmlGetFirstChild(pstElem);
    const char *pszText = pstChild != nullptr && mxmlGetType(pstChild) == MXML_OPAQUE ? mxmlGetOpaque(pstChild) : nullptr;
    return pszText != nullptr ? std::string(pszText) : std::string();
}

bool HasElementChild(mxml_node_t *pstElem)
{
    for (mxml_node_t *p = mxmlGetFirstChild(pstElem); p != nullptr; p = mxmlGetNextSibling(p)) {
        if (IsElement(p))
            return true;
    }
    return false;
}

/* The translation file's pairs, in order, the first of a source winning;
 * an element that is neither "source" nor "translation" and holds no
 * elements ends the list. */
std::unordered_map<std::string, std::string> TranslationPairs(mxml_node_t *pstFirst)
{
    std::unordered_map<std::string, std::string> mapPairs;
    for (mxml_node_t *p = pstFirst; p != nullptr; p = mxmlGetNextSibling(p)) {
        if (!IsElement(p))
            continue;
        if (!IsElement(p, "source") && !IsElement(p, "translation") && !HasElementChild(p))
            break;
        if (!IsElement(p, "source"))
            continue;
        mxml_node_t *pstTr = NextElement(p);
        if (pstTr != nullptr)
            mapPairs.emplace(TextOf(p), TextOf(pstTr));
    }
    return mapPairs;
}

/* Depth first over the base siblings from pstNode: each non-empty "source"
 * found in the translation gets that translation into the "translation"
 * element following it. An empty translation keeps the base's text. */
void __CONF_CompareReplaceLangXml(const std::unordered_map<std::string, std::string> &mapPairs, mxml_node_t *pstNode)
{
    for (; pstNode != nullptr; pstNode = mxmlGetNextSibling(pstNode)) {
        if (!IsElement(pstNode) || IsElement(pstNode, "translation"))
            continue;
        if (!IsElement(pstNode, "source")) {
            __CONF_CompareReplaceLangXml(mapPairs, mxmlGetFirstChild(pstNode));
            continue;
        }
        const std::string strSource = TextOf(pstNode);
        mxml_node_t *pstTarget = NextElement(pstNode);
        const auto it = strSource.empty() ? mapPairs.end() : mapPairs.find(strSource);
        if (it == mapPairs.end() || it->second.empty() || !IsElement(pstTarget, "translation"))
            continue;
        mxml_node_t *pstText = mxmlGetFirstChild(pstTarget);
        if (pstText != nullptr && mxmlGetType(pstText) == MXML_OPAQUE)
            (void)mxmlSetOpaque(pstText, it->second.c_str());
        else
            (void)mxmlAdd(pstTarget, MXML_ADD_BEFORE, MXML_ADD_TO_PARENT, mxmlNewOpaque(nullptr, it->second.c_str()));
    }
}

TREE_PTR LoadXml(const std::string &strPath)
{
    FILE *pFile = fopen(strPath.c_str(), "re");
    if (pFile == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_OpenLangXmlFile Failed to Open File %s.", strPath.c_str());
        return nullptr;
    }
    TREE_PTR pstTree = CORE_XmlLoadFile(pFile);
    fclose(pFile);
    if (pstTree == nullptr)
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_OpenLangXmlFile Failed to mxmlLoadFile");
    return pstTree;
}

/* Merges the translation into one base file and writes the output whole. */
uint32_t __CONF_OpenLangXmlFile(const std::string &strBase, const std::string &strTrans, const std::string &strOut,
                                uint32_t u32Kind)
{
    if (strBase.empty() || strTrans.empty() || strOut.empty())
        return BP_E_PARAM;
    TREE_PTR pstBase = LoadXml(strBase);
    TREE_PTR pstTrans = pstBase != nullptr ? LoadXml(strTrans) : nullptr;
    if (pstBase == nullptr || pstTrans == nullptr)
        return BP_E_FILE;
    mxml_node_t *pstBaseTop =
        mxmlFindElement(pstBase.get(), pstBase.get(), u32Kind == 2 ? "DevConfig" : "root", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *pstTransTop = mxmlFindElement(pstTrans.get(), pstTrans.get(), "root", nullptr, nullptr, MXML_DESCEND);
    if (pstBaseTop == nullptr || pstTransTop == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FILE, "__CONF_OpenLangXmlFile Failed to Find root");
        return BP_E_FILE;
    }
    __CONF_CompareReplaceLangXml(TranslationPairs(mxmlGetFirstChild(pstTransTop)), mxmlGetFirstChild(pstBaseTop));
    mxmlSetWrapMargin(0);
    std::string strText;
    if (!CORE_XmlSave(pstBase.get(), &strText))
        return BP_E_NOMEM;
    const uint32_t u32Ret = SYS_WriteFileAtomic(strOut, strText, 0644);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "__CONF_OpenLangXmlFile Failed to Open File %s.", strOut.c_str());
        return BP_E_FILE;
    }
    return BP_OK;
}

} // namespace

uint32_t __CONF_InitCustomLang()
{
    /* A merge that fails must not leave an earlier package's files behind. */
    for (const LANG_FILE_S &stF : kastLangFiles)
        (void)unlink(SYS_PathJoin(CONF_LANG_OUT_DIR, stF.pszOut).c_str());
    std::string strXml;
    uint32_t u32Ret = ReadPackageEntry(&strXml);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to DecompressFile. err is %u", u32Ret);
        return u32Ret;
    }
    PrivateDir stDir;
    u32Ret = stDir.Make();
    if (u32Ret == 0)
        u32Ret = stDir.Write(CONF_LANG_ENTRY, strXml);
    for (const LANG_FILE_S &stF : kastLangFiles) {
        std::string strBase;
        if (u32Ret == 0)
            u32Ret = SYS_ReadFile(SYS_PathJoin(CONF_LANG_BASE_DIR, stF.pszBase), &strBase);
        if (u32Ret == 0)
            u32Ret = stDir.Write(stF.pszBase, strBase);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to copy File. err is %u", u32Ret);
            return u32Ret;
        }
    }
    for (const LANG_FILE_S &stF : kastLangFiles) {
        u32Ret = __CONF_OpenLangXmlFile(stDir.Path(stF.pszBase), stDir.Path(CONF_LANG_ENTRY),
                                        SYS_PathJoin(CONF_LANG_OUT_DIR, stF.pszOut), stF.u32Kind);
        if (u32Ret != 0) {
            if (stF.u32Kind == 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to OpenLangResXmlFile. err is %u", u32Ret);
            else if (stF.u32Kind == 1)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to __CONF_OpenLangDguiXmlFile. err is %u", u32Ret);
            else
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to OpenLangDevXmlFile. err is %u", u32Ret);
            for (const LANG_FILE_S &stDone : kastLangFiles)
                (void)unlink(SYS_PathJoin(CONF_LANG_OUT_DIR, stDone.pszOut).c_str());
            return u32Ret;
        }
    }
    return BP_OK;
}
