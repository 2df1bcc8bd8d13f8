/*
 * The XML loader of every module (core_xml.h).
 */
#include "src/frame/core_xml.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "src/frame/core_text.h"

namespace {

/* The reader ends an element's name at white space, so no close tag in a
 * text can name this one and end it early (the nodes after such a tag
 * would have no parent). */
constexpr const char *kHolder = "xml document";

/* Mini-XML's default line width of a written document. */
constexpr int kDefaultWrap = 72;

/* Mini-XML's error callback and its state are per thread: set for one
 * load, it tells that load's own errors apart. */
thread_local bool t_bLoadError = false;

void NoteLoadError(const char *)
{
    t_bLoadError = true;
}

/* At least one element, and none without a name (the reader makes one of
 * a lone '<' under a parent). */
bool HasNamedElements(mxml_node_t *pstDoc)
{
    bool bAny = false;
    for (mxml_node_t *p = mxmlWalkNext(pstDoc, pstDoc, MXML_DESCEND); p != nullptr;
         p = mxmlWalkNext(p, pstDoc, MXML_DESCEND)) {
        if (mxmlGetType(p) != MXML_ELEMENT)
            continue;
        const char *pszName = mxmlGetElement(p);
        if (pszName == nullptr || pszName[0] == '\0')
            return false;
        if (pszName[0] != '?' && pszName[0] != '!')
            bAny = true;
    }
    return bAny;
}

} // namespace

CORE_XML_PTR CORE_XmlLoad(const char *pszText, size_t ulLen)
{
    if (pszText == nullptr || ulLen > CORE_XML_MAX_LEN || memchr(pszText, '\0', ulLen) != nullptr ||
        !CORE_IsUtf8(pszText, ulLen))
        return nullptr;
    /* The reader wants the text NUL-terminated: the caller's may not be. */
    const std::string strText(pszText, ulLen);
    CORE_XML_PTR pDoc(mxmlNewElement(MXML_NO_PARENT, kHolder));
    if (pDoc == nullptr)
        return nullptr;
    t_bLoadError = false;
    mxmlSetErrorCallback(NoteLoadError);
    mxml_node_t *pstGot = mxmlLoadString(pDoc.get(), strText.c_str(), MXML_OPAQUE_CALLBACK);
    mxmlSetErrorCallback(nullptr);
    /* On success the reader answers the parent; anything else it made
     * outside the holder is freed here. */
    if (pstGot != nullptr && pstGot != pDoc.get() && mxmlGetParent(pstGot) == nullptr)
        mxmlDelete(pstGot);
    if (pstGot != pDoc.get() || t_bLoadError || !HasNamedElements(pDoc.get()))
        return nullptr;
    return pDoc;
}

CORE_XML_PTR CORE_XmlLoadFile(FILE *pstFile)
{
    if (pstFile == nullptr)
        return nullptr;
    std::string strText;
    char acBuf[4096];
    size_t ulGot = 0;
    while ((ulGot = fread(acBuf, 1, sizeof(acBuf), pstFile)) > 0) {
        if (strText.size() + ulGot > CORE_XML_MAX_LEN)
            return nullptr;
        strText.append(acBuf, ulGot);
    }
    if (ferror(pstFile) != 0)
        return nullptr;
    return CORE_XmlLoad(strText.data(), strText.size());
}

mxml_node_t *CORE_XmlTop(mxml_node_t *pstDoc)
{
    if (pstDoc == nullptr)
        return nullptr;
    for (mxml_node_t *p = mxmlGetFirstChild(pstDoc); p != nullptr; p = mxmlGetNextSibling(p)) {
        if (mxmlGetType(p) != MXML_ELEMENT)
            continue;
        const char *pszName = mxmlGetElement(p);
        if (pszName != nullptr && pszName[0] != '?' && pszName[0] != '!')
            return p;
    }
    return nullptr;
}

bool CORE_XmlSave(mxml_node_t *pstDoc, std::string *pstrOut)
{
    if (pstDoc == nullptr || pstrOut == nullptr)
        return false;
    pstrOut->clear();
    /* Written as read: no line breaks added inside long tags. The margin
     * is the thread's; its default comes back afterwards. */
    mxmlSetWrapMargin(0);
    bool bOk = true;
    for (mxml_node_t *p = mxmlGetFirstChild(pstDoc); p != nullptr && bOk; p = mxmlGetNextSibling(p)) {
        char *pszText = mxmlSaveAllocString(p, MXML_NO_CALLBACK);
        bOk = pszText != nullptr;
        if (bOk)
            pstrOut->append(pszText);
        free(pszText);
    }
    mxmlSetWrapMargin(kDefaultWrap);
    return bOk;
}

std::string CORE_XmlEscape(std::string_view sv)
{
    std::string str;
    str.reserve(sv.size());
    for (char c : sv)
        switch (c) {
        case '&': str += "&amp;"; break;
        case '<': str += "&lt;"; break;
        case '>': str += "&gt;"; break;
        case '"': str += "&quot;"; break;
        case '\'': str += "&apos;"; break;
        default: str += c;
        }
    return str;
}
