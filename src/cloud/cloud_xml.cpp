/*
 * XML helpers shared by the HTTP services (cloud_xml.h).
 */
#include "src/cloud/cloud_xml.h"

#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/core_xml.h"

// Builds XML trees node by node with Mini-XML and loads received text into such trees. A caller
// first makes a document, then adds text elements under the returned root, and finally deletes the
// document node, which frees its descendants too. A missing argument and a failed allocation give
// the same code.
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
        // The output pointers are set after both nodes exist, so a failure leaves the caller's
        // variables untouched.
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

mxml_node_t *CLOUD_XmlLoadAnswer(const char *pszText)
{
    // release() passes ownership out of the loader's smart pointer.
    return pszText != nullptr ? CORE_XmlLoad(pszText, strlen(pszText)).release() : nullptr;
}
