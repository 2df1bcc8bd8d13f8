/*
 * XML helpers shared by the HTTP services (cloud_xml.h).
 */
#include "src/cloud/cloud_xml.h"

#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/core_text.h"

uint32_t CLOUD_XmlNewDocument(const char *pszRoot, mxml_node_t **ppstRoot, mxml_node_t **ppstDoc)
{
    if (pszRoot == nullptr || ppstRoot == nullptr || ppstDoc == nullptr)
        return BP_E_NULL;
    /* The declaration is written as the services expect it, upper-case
     * encoding name included. */
    mxml_node_t *pstDoc = mxmlNewElement(MXML_NO_PARENT, "?xml version=\"1.0\" encoding=\"UTF-8\"?");
    if (pstDoc == nullptr)
        return BP_E_NULL;
    mxml_node_t *pstRoot = mxmlNewElement(pstDoc, pszRoot);
    if (pstRoot == nullptr) {
        mxmlDelete(pstDoc);
        return BP_E_NULL;
    }
    *ppstDoc = pstDoc;
    *ppstRoot = pstRoot;
    return BP_OK;
}

uint32_t CLOUD_XmlNewTextElement(mxml_node_t *pstParent, const char *pszName, const char *pszText)
{
    if (pstParent == nullptr || pszName == nullptr || pszText == nullptr)
        return BP_E_NULL;
    mxml_node_t *pstElem = mxmlNewElement(pstParent, pszName);
    if (pstElem == nullptr)
        return BP_E_NULL;
    if (mxmlNewOpaque(pstElem, pszText) == nullptr) {
        mxmlDelete(pstElem);
        return BP_E_NULL;
    }
    return BP_OK;
}

namespace {

/* libmxml's error callback is per thread: set for one load, it tells that
 * load's own errors apart. */
thread_local bool t_bLoadError = false;

void NoteLoadError(const char *)
{
    t_bLoadError = true;
}

/* At least one element, and none without a name (the loader makes one of
 * a lone '<' under a node of our own). */
bool HasWellNamedElements(mxml_node_t *pstTop)
{
    bool bAny = false;
    for (mxml_node_t *p = mxmlWalkNext(pstTop, pstTop, MXML_DESCEND); p != nullptr;
         p = mxmlWalkNext(p, pstTop, MXML_DESCEND)) {
        if (mxmlGetType(p) != MXML_ELEMENT)
            continue;
        const char *pszName = mxmlGetElement(p);
        if (pszName == nullptr || pszName[0] == '\0')
            return false;
        bAny = true;
    }
    return bAny;
}

} // namespace

mxml_node_t *CLOUD_XmlLoadAnswer(const char *pszText)
{
    if (pszText == nullptr || !CORE_IsUtf8(pszText, strlen(pszText)))
        return nullptr;
    mxml_node_t *pstTop = mxmlNewElement(MXML_NO_PARENT, "answer");
    if (pstTop == nullptr)
        return nullptr;
    /* Under a node of our own the loader is more lenient than without one:
     * any error it reports fails, and so does a nameless element. */
    t_bLoadError = false;
    mxmlSetErrorCallback(NoteLoadError);
    const bool bLoaded = mxmlLoadString(pstTop, pszText, MXML_OPAQUE_CALLBACK) != nullptr && !t_bLoadError;
    mxmlSetErrorCallback(nullptr);
    if (!bLoaded || !HasWellNamedElements(pstTop)) {
        mxmlDelete(pstTop);
        return nullptr;
    }
    return pstTop;
}
