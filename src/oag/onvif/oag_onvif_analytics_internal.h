/*
 * What the analytics and smart-alarm clients share: working memory owned by
 * the camera manager, the loading of an item's XML fragment, and the
 * case-insensitive item name test.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_ANALYTICS_INTERNAL_H
#define NVR_OAG_ONVIF_OAG_ONVIF_ANALYTICS_INTERNAL_H

#include <strings.h>

#include <cstring>

#include <mxml.h>

#include "platform/bp/bp_sys.h"
#include "src/oag/onvif/oag_onvif_internal.h"

extern uint32_t ghOagMgrModHdl;

/* A zeroed block of the camera manager's tracked memory, freed with its
 * holder; Get() is null when it could not be had. */
template <typename T>
class OAG_MgrBlock {
public:
    explicit OAG_MgrBlock(size_t ulNum = 1)
        : m_pv(BP_MEM_CallocEx(ghOagMgrModHdl, ulNum, sizeof(T), __FILE__, __LINE__))
    {
    }
    ~OAG_MgrBlock() { BP_MEM_FreeEx(&m_pv, __FILE__, __LINE__); }
    OAG_MgrBlock(const OAG_MgrBlock &) = delete;
    OAG_MgrBlock &operator=(const OAG_MgrBlock &) = delete;
    T *Get() { return static_cast<T *>(m_pv); }

private:
    void *m_pv;
};

/* An item's XML fragment under a document of its own (version "1.0"), with
 * the text between elements dropped; released with its holder. */
class OAG_XmlFragment {
public:
    enum Stage { kLoaded, kNoDoc, kNoMem, kPreParse, kNoLoad };
    OAG_XmlFragment() = default;
    ~OAG_XmlFragment()
    {
        if (m_pstDoc)
            mxmlDelete(m_pstDoc);
    }
    OAG_XmlFragment(const OAG_XmlFragment &) = delete;
    OAG_XmlFragment &operator=(const OAG_XmlFragment &) = delete;
    /* bStripPrefix: element names lose their namespace prefix first. On
     * kPreParse, *pu32Code holds the copy's code. */
    Stage Load(const char *pszXml, bool bStripPrefix, uint32_t *pu32Code);
    mxml_node_t *Doc() const { return m_pstDoc; }
    /* The first element of that exact name below pstFrom (the document
     * when null), searched in document order. */
    mxml_node_t *Find(const char *pszName, mxml_node_t *pstFrom = nullptr) const;

private:
    mxml_node_t *m_pstDoc = nullptr;
};

/* Item names compare case-insensitively over the wanted name's length. */
inline bool OAG_Onvif_ItemIs(const char *pszName, const char *pszWanted)
{
    return pszName && strncasecmp(pszName, pszWanted, strlen(pszWanted)) == 0;
}

#endif
