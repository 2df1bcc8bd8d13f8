/*
 * XML documents of the HTTP services (cloud messages, the version query,
 * the private DDNS exchange): a new document with its declaration and one
 * root element, and text elements under it; the answers loaded.
 */
#ifndef NVR_CLOUD_CLOUD_XML_H
#define NVR_CLOUD_CLOUD_XML_H

#include <mxml.h>

#include <cstdint>

/* A document holding the declaration "<?xml version="1.0"
 * encoding="UTF-8"?>" and one root element named pszRoot. 0, or 101 (a
 * missing argument or a node that could not be made; nothing is left). */
uint32_t CLOUD_XmlNewDocument(const char *pszRoot, mxml_node_t **ppstRoot, mxml_node_t **ppstDoc);
/* One element named pszName with one text child pszText (may be empty)
 * under pstParent. 0, or 101 (a half-made element is deleted). */
uint32_t CLOUD_XmlNewTextElement(mxml_node_t *pstParent, const char *pszName, const char *pszText);
/* A server's answer (cloud, DDNS, monitoring centre) loaded by the frame's
 * loader (CORE_XmlLoad, src/frame/core_xml.h): null when the text does not
 * load cleanly or holds no element; else the caller frees the document
 * with mxmlDelete. */
mxml_node_t *CLOUD_XmlLoadAnswer(const char *pszText);

#endif
