/*
 * What the network module's libcurl clients (mail, FTP, firmware download)
 * share.
 */
#ifndef NVR_NET_NET_CURL_H
#define NVR_NET_NET_CURL_H

#include <curl/curl.h>

/* Deleter of an easy handle: std::unique_ptr<CURL, NET_CURL_FREE_S>. */
struct NET_CURL_FREE_S {
    void operator()(CURL *p) const { curl_easy_cleanup(p); }
};

#endif
