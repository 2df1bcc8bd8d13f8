/*
 * Reading XML with Mini-XML: the one loader every module uses for a text
 * or a file, whoever wrote it (a server's answer, a peer's document, a
 * resource file a client may replace).
 *
 * Loaded without a parent, Mini-XML leaves the nodes of some malformed
 * texts (an attribute value never closed, a close tag of an element never
 * opened) without an owner, and they leak. Here every text is loaded below
 * a holder element of our own whose name no close tag can match, and the
 * holder is the document: freeing it frees everything the reader made,
 * on every path. A text that is not well-formed UTF-8 never reaches the
 * reader (it takes a byte-order mark inside a text for a switch to UTF-16).
 *
 * Any thread. Mini-XML's messages are not printed: a refused document is
 * the caller's to log.
 */
#ifndef NVR_FRAME_CORE_XML_H
#define NVR_FRAME_CORE_XML_H

#include <mxml.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct CORE_XML_DEL_S {
    void operator()(mxml_node_t *pstNode) const { mxmlDelete(pstNode); }
};
/* A loaded document (its holder) or any tree the caller builds. */
using CORE_XML_PTR = std::unique_ptr<mxml_node_t, CORE_XML_DEL_S>;

/* Longest text or file the loader takes. */
#define CORE_XML_MAX_LEN (4u * 1024u * 1024u)

/* The ulLen bytes of pszText as a document, or nullptr when they do not
 * load cleanly: not UTF-8, a NUL inside, longer than CORE_XML_MAX_LEN, any
 * error the reader reports, a nameless element, or no element at all.
 * Searches with MXML_DESCEND from the document reach every element,
 * whether or not a declaration comes first. */
CORE_XML_PTR CORE_XmlLoad(const char *pszText, size_t ulLen);
/* The rest of an open file as a document, under the same rules. */
CORE_XML_PTR CORE_XmlLoadFile(FILE *pstFile);

/* The document's top element: its first element that is no declaration
 * (<?...?>) nor directive (<!...>); nullptr for none. */
mxml_node_t *CORE_XmlTop(mxml_node_t *pstDoc);

/* A loaded (and maybe changed) document written back as text, its holder
 * left out and no line breaks added: false when Mini-XML cannot write a
 * node. */
bool CORE_XmlSave(mxml_node_t *pstDoc, std::string *pstrOut);

/* Text put into an element or a quoted attribute of a document written by
 * hand: & < > " and ' as their entities, everything else as it stands. */
std::string CORE_XmlEscape(std::string_view sv);

#endif
