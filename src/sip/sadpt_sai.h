/*
 * The SIP adapter's message: one flat, pointer-free buffer that owners and
 * the adapter exchange. A 36-byte header is followed by u32IELen bytes of
 * fields; each field is an 8-byte head (type, value length) and the value.
 *
 * Every value record below is a fixed byte format (little-endian, the
 * processor's order): each record spells out its reserved bytes, and the
 * static_asserts in sadpt_sai.cpp pin every offset and size and prove the
 * record has no padding. Copying a record in or out with memcpy is
 * therefore its byte codec; SAI_ReadIE and SAI_AddIE are the checked forms.
 *
 * A message belongs to one thread at a time. The buffer must be 4-byte
 * aligned (the owner allocates it); fields of types 0..22 keep 4-byte
 * alignment because their lengths are multiples of 4.
 */
#ifndef NVR_SIP_SADPT_SAI_H
#define NVR_SIP_SADPT_SAI_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#define SAI_ERR_MSG_TYPE 70201u
#define SAI_ERR_MAKE 70202u
#define SAI_ERR_LENGTH 70203u
#define SAI_ERR_IE_NOT_FOUND 70204u
#define SAI_ERR_ADD_IE 70205u

/* Every message converted from received SIP is built in a buffer this big. */
#define SA_MAX_SAI_MSG_LEN 16384u

enum SAI_MSG_TYPE_E : uint32_t {
    SAI_MSG_REG_REMOVE = 0,
    SAI_MSG_RSP_PROVISIONAL = 3,
    SAI_MSG_RSP_REDIRECT = 6,
    SAI_MSG_RSP_FAILURE = 7,
    SAI_MSG_RSP_SUCCESS = 8,
    SAI_MSG_OPTIONS = 9,
    SAI_MSG_REGISTER = 10,
    SAI_MSG_INVITE = 13,
    SAI_MSG_ACK = 15,
    SAI_MSG_BYE = 16,
    SAI_MSG_CANCEL = 17,
    SAI_MSG_INFO = 18,
    SAI_MSG_NOTIFY = 31,
    SAI_MSG_SUBSCRIBE = 32,
    SAI_MSG_MESSAGE = 33,
    SAI_MSG_CALL_INFO = 35,
    SAI_MSG_CALL_OPTIONS = 36,
    SAI_MSG_CALL_MESSAGE = 37,
    SAI_MSG_INSUB_NOTIFY = 38,
    SAI_MSG_SUBSCRIBE_REMOVE = 39,
    SAI_MSG_BUTT = 40,
    SAI_MSG_PTM_SDP = 200,
    SAI_MSG_PTM_PLAY_CTRL = 201,
};

enum SA_APP_METHOD_E : uint8_t {
    SA_APP_METHOD_INVITE = 2,
    SA_APP_METHOD_ACK = 3,
    SA_APP_METHOD_OPTIONS = 4,
    SA_APP_METHOD_BYE = 5,
    SA_APP_METHOD_CANCEL = 6,
    SA_APP_METHOD_REGISTER = 7,
    SA_APP_METHOD_INFO = 8,
    SA_APP_METHOD_SUBSCRIBE = 11,
    SA_APP_METHOD_NOTIFY = 12,
    SA_APP_METHOD_MESSAGE = 14,
};

enum SAI_IE_TYPE_E : uint32_t {
    SAI_IE_TYPE_REQUEST_LINE = 0,
    SAI_IE_TYPE_STATUS_LINE = 1,
    SAI_IE_TYPE_VIA = 2,
    SAI_IE_TYPE_CSEQ = 3,
    SAI_IE_TYPE_FROM = 4,
    SAI_IE_TYPE_TO = 5,
    SAI_IE_TYPE_ROUTE = 6,
    SAI_IE_TYPE_RECORD_ROUTE = 7,
    SAI_IE_TYPE_CONTACT = 8,
    SAI_IE_TYPE_CALL_ID = 9,
    SAI_IE_TYPE_EXPIRES = 10,
    SAI_IE_TYPE_MAX_FORWARDS = 11,
    SAI_IE_TYPE_BODY = 12,
    SAI_IE_TYPE_AUTHORIZATION = 13,
    SAI_IE_TYPE_PROXY_AUTHENTICATE = 14,
    SAI_IE_TYPE_PROXY_AUTHORIZATION = 15,
    SAI_IE_TYPE_WWW_AUTHENTICATE = 16,
    SAI_IE_TYPE_USER_AGENT = 17,
    SAI_IE_TYPE_EVENT = 18,
    SAI_IE_TYPE_SUBSCRIPTION_STATE = 19,
    SAI_IE_TYPE_OUT_USER_INFO = 20,
    SAI_IE_TYPE_SUBJECT = 21,
    SAI_IE_TYPE_DATE = 22,
    SAI_IE_TYPE_SIP_BUTT = 23,
};

/* Host types of the address records. */
#define SAI_HOST_NAME 1u
#define SAI_HOST_IPV4 2u

struct SAI_MSG_HEAD_S {
    uint16_t usHandle;     /*  0 */
    uint8_t au8Res[2];     /*  2 */
    uint32_t u32CtlId;     /*  4 */
    uint32_t rid;          /*  8 */
    uint32_t cid;          /* 12 */
    uint32_t did;          /* 16 */
    uint32_t tid;          /* 20 */
    uint32_t u32ReqMsgType; /* 24 */
    uint32_t u32MsgType;   /* 28 */
    uint32_t u32IELen;     /* 32 */
};

/* A field's head; the value follows it directly. */
struct SAI_IE_S {
    uint32_t u32IEType;
    uint32_t u32IELen;
};

/* Type 0 (148 bytes). */
struct SAI_IE_REQ_LINE_S {
    uint8_t u8Method;       /*  0 */
    uint8_t u8UserPresent;  /*  1 */
    uint16_t u16UserLen;    /*  2 */
    uint32_t u32Ip;         /*  4 */
    uint8_t au8Res[5];      /*  8 */
    uint8_t u8PortPresent;  /* 13 */
    uint16_t u16Port;       /* 14 */
    char szUser[64];        /* 16 */
    uint16_t u16HostType;   /* 80 */
    uint16_t u16HostLen;    /* 82 */
    char szHost[64];        /* 84 */
};

/* Type 1 (4 bytes). */
struct SAI_IE_STATUS_LINE_S {
    uint16_t u16Status;
    uint8_t au8Res[2];
};

/* The reserved bytes 12..55 of a Via item carry where a received message
 * really came from: the datagram's source (every received message) and,
 * for a response, the received/rport of its top Via (what the peer saw of
 * us). A present byte of 0 means "use the sent-by". */
struct SAI_VIA_ITEM_S {
    uint8_t u8Udp;          /*   0: 1 UDP, 0 TCP */
    uint8_t au8Res0[3];     /*   1 */
    uint32_t u32Ip;         /*   4 */
    uint8_t u8PortPresent;  /*   8 */
    uint8_t u8Res1;         /*   9 */
    uint16_t u16Port;       /*  10 */
    uint8_t u8SrcPresent;   /*  12 */
    uint8_t u8Res2;         /*  13 */
    uint16_t u16SrcPort;    /*  14 */
    uint32_t u32SrcIp;      /*  16 */
    uint8_t u8RcvdPresent;  /*  20 */
    uint8_t u8RportPresent; /*  21 */
    uint16_t u16Rport;      /*  22 */
    uint32_t u32RcvdIp;     /*  24 */
    uint8_t au8Res3[28];    /*  28 */
    uint16_t u16HostType;   /*  56 */
    uint16_t u16HostLen;    /*  58 */
    char szHost[64];        /*  60 */
    uint8_t au8Res4[20];    /* 124 */
};

/* Type 2 (1156 bytes). */
#define SAI_VIA_MAX 8u
struct SAI_IE_VIA_S {
    uint16_t u16Num;
    uint8_t au8Res[2];
    SAI_VIA_ITEM_S astItem[SAI_VIA_MAX];
};

/* Type 3 (8 bytes). */
struct SAI_IE_CSEQ_S {
    uint32_t u32Seq;
    uint8_t u8Method;
    uint8_t au8Res[3];
};

/* Types 4 and 5 (168 bytes). */
struct SAI_IE_FROM_S {
    uint8_t u8UserPresent;  /*   0 */
    uint8_t u8Res0;         /*   1 */
    uint16_t u16UserLen;    /*   2 */
    char szUser[64];        /*   4 */
    uint32_t u32Ip;         /*  68 */
    uint8_t au8Res1[4];     /*  72 */
    uint8_t u8PortPresent;  /*  76 */
    uint8_t au8Res2[3];     /*  77 */
    uint16_t u16Port;       /*  80 */
    uint8_t au8Res3[18];    /*  82 */
    uint16_t u16HostType;   /* 100 */
    uint16_t u16HostLen;    /* 102 */
    char szHost[64];        /* 104 */
};

/* One entry of types 6 and 7 (148 bytes). */
struct SAI_ROUTE_ITEM_S {
    uint8_t u8Res0;         /*  0 */
    uint8_t u8UserPresent;  /*  1 */
    uint16_t u16UserLen;    /*  2 */
    char szUser[64];        /*  4 */
    uint32_t u32Ip;         /* 68 */
    uint8_t u8Res1;         /* 72 */
    uint8_t u8PortPresent;  /* 73 */
    uint16_t u16Port;       /* 74 */
    uint8_t au8Res2[2];     /* 76 */
    uint8_t u8TransGiven;   /* 78 */
    uint8_t u8Udp;          /* 79 */
    uint16_t u16HostType;   /* 80 */
    uint16_t u16HostLen;    /* 82 */
    char szHost[64];        /* 84 */
};

/* Types 6 and 7: 4 + 148 n bytes; the record's length follows n. */
#define SAI_ROUTE_MAX 16u
struct SAI_IE_ROUTE_S {
    uint16_t u16Num;
    uint8_t au8Res[2];
    SAI_ROUTE_ITEM_S astItem[SAI_ROUTE_MAX];
};
constexpr uint32_t SAI_RouteLen(uint32_t u32Num) { return 4u + 148u * u32Num; }

/* One entry of type 8 (160 bytes). */
struct SAI_CONTACT_ITEM_S {
    uint8_t u8Res0;         /*  0 */
    uint8_t u8UserPresent;  /*  1 */
    uint16_t u16UserLen;    /*  2 */
    char szUser[64];        /*  4 */
    uint32_t u32Ip;         /* 68 */
    uint8_t u8Res1;         /* 72 */
    uint8_t u8PortPresent;  /* 73 */
    uint16_t u16Port;       /* 74 */
    uint8_t au8Res2[16];    /* 76 */
    uint16_t u16HostType;   /* 92 */
    uint16_t u16HostLen;    /* 94 */
    char szHost[64];        /* 96 */
};

/* Type 8 (1284 bytes). */
#define SAI_CONTACT_MAX 8u
struct SAI_IE_CONTACT_S {
    uint16_t u16Num;
    uint8_t au8Res[2];
    SAI_CONTACT_ITEM_S astItem[SAI_CONTACT_MAX];
};

/* Type 9 (132 bytes). */
struct SAI_IE_CALL_ID_S {
    uint16_t u16Len;
    uint8_t au8Res[2];
    char szCallId[128];
};

/* Types 10 and 11: one u32 each. */
struct SAI_IE_U32_S {
    uint32_t u32Value;
};

/* Type 12 (8268 bytes). */
#define SAI_BODY_MAX 8191u
struct SAI_IE_BODY_S {
    uint8_t u8HasBodyType;  /*  0 */
    uint8_t u8Res0;         /*  1 */
    uint16_t u16TypeLen;    /*  2 */
    char szType[32];        /*  4 */
    uint8_t au8Res1[2];     /* 36 */
    uint16_t u16SubTypeLen; /* 38 */
    char szSubType[32];     /* 40 */
    uint32_t u32BodyLen;    /* 72 */
    char szBody[8192];      /* 76 */
};

/* A present byte, a u16 length and the text; the byte before the present
 * byte is reserved. */
template <unsigned N>
struct SAI_AUTH_TEXT_S {
    uint8_t u8Res;
    uint8_t u8Present;
    uint16_t u16Len;
    char szText[N];
};

/* The scheme: a u16 length and the text. */
struct SAI_AUTH_SCHEME_S {
    uint16_t u16Len;
    uint8_t au8Res[2];
    char szText[32];
};

/* Types 13 and 15 (704 bytes). Nonce, response and cnonce may fill their
 * arrays without a terminator; the next group's reserved byte ends them. */
struct SAI_IE_AUTHORIZATION_S {
    SAI_AUTH_SCHEME_S stScheme;     /*   0 */
    SAI_AUTH_TEXT_S<48> stUserName; /*  36 */
    SAI_AUTH_TEXT_S<64> stRealm;    /*  88 */
    SAI_AUTH_TEXT_S<64> stNonce;    /* 156 */
    SAI_AUTH_TEXT_S<128> stUri;     /* 224 */
    SAI_AUTH_TEXT_S<64> stResponse; /* 356 */
    SAI_AUTH_TEXT_S<128> stAlgorithm; /* 424 */
    SAI_AUTH_TEXT_S<36> stCNonce;   /* 556 */
    SAI_AUTH_TEXT_S<32> stOpaque;   /* 596 */
    SAI_AUTH_TEXT_S<32> stQop;      /* 632 */
    SAI_AUTH_TEXT_S<32> stNonceCount; /* 668 */
};

/* Types 14 and 16 (484 bytes). */
struct SAI_IE_WWW_AUTHENTICATE_S {
    SAI_AUTH_SCHEME_S stScheme;     /*   0 */
    SAI_AUTH_TEXT_S<64> stRealm;    /*  36 */
    SAI_AUTH_TEXT_S<64> stDomain;   /* 104 */
    SAI_AUTH_TEXT_S<64> stNonce;    /* 172 */
    SAI_AUTH_TEXT_S<32> stOpaque;   /* 240 */
    uint8_t au8Res0[4];             /* 276 */
    SAI_AUTH_TEXT_S<128> stAlgorithm; /* 280 */
    SAI_AUTH_TEXT_S<32> stQop;      /* 412 */
    uint8_t au8Res[36];             /* 448 */
};

/* Type 17 (556 bytes). */
struct SAI_IE_USER_AGENT_S {
    uint32_t u32Flag;       /*  0: always 1 */
    uint8_t au8Res0[36];    /*  4 */
    uint16_t u16Len;        /* 40 */
    uint8_t au8Res1[2];     /* 42 */
    char szText[16];        /* 44 */
    uint8_t au8Res2[496];   /* 60 */
};

/* Type 18 (96 bytes). */
struct SAI_IE_EVENT_S {
    uint8_t au8Res[60];
    uint32_t u32Len;        /* 60 */
    char szEvent[32];       /* 64 */
};

/* Type 19 (12 bytes); only owners write it. */
struct SAI_IE_SUBSCRIPTION_STATE_S {
    uint32_t u32State;      /* 1 active, 2 pending, 3 terminated, 4 other */
    uint32_t u32Res;
    uint32_t u32RetryAfter;
};

/* Type 20 (100 bytes). */
struct SAI_IE_OUT_USER_INFO_S {
    char szDomainId[48];
    char szUserName[48];
    uint32_t u32UserPri;
};

/* Types 21 and 22. */
struct SAI_IE_SUBJECT_S {
    char szText[128];
};
struct SAI_IE_DATE_S {
    char szText[64];
};

/* Writes the eight header fields; u32IELen is left alone (a new message
 * starts from a zeroed buffer). */
void SAI_CreatMsgHeader(uint16_t usHandle, uint32_t u32CtlId, uint32_t rid, uint32_t cid, uint32_t did,
                        uint32_t tid, uint32_t u32ReqMsgType, uint32_t u32MsgType, SAI_MSG_HEAD_S *pstMsg);

/* Appends the field (head and value, 8 + u32IELen bytes read from pstIE).
 * 0; SAI_ERR_LENGTH when 36 + u32IELen + the field would exceed
 * u32MaxLen (the message is left unchanged); 102 for a null pointer. */
uint32_t SAI_AddMsgIE(const SAI_IE_S *pstIE, uint32_t u32MaxLen, SAI_MSG_HEAD_S *pstMsg);

/* The first field of the type, in place. 0; SAI_ERR_IE_NOT_FOUND; 102. A
 * field whose length runs past u32IELen ends the walk unmatched. */
uint32_t SAI_GetMsgIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, const SAI_IE_S **ppstIE);
/* The same, skipping every field not lying behind pstPos in the buffer. */
uint32_t SAI_GetNextMsgIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, const SAI_IE_S *pstPos,
                          const SAI_IE_S **ppstIE);

/* The value bytes of a field. */
inline const uint8_t *SAI_IeValue(const SAI_IE_S *pstIE)
{
    return reinterpret_cast<const uint8_t *>(pstIE) + sizeof(SAI_IE_S);
}

/* Typed field builder: head and record together, as SAI_AddMsgIE takes. */
template <typename T>
struct SAI_FIELD_S {
    SAI_IE_S stHead;
    T stValue;
};

/* Appends a record of u32Len bytes (at most sizeof(T)) as a field. */
uint32_t SAI_AddIE(uint32_t u32Type, const void *pValue, uint32_t u32Len, uint32_t u32MaxLen,
                   SAI_MSG_HEAD_S *pstMsg);

/* Copies the first field of the type into *pstRec (zeroed first); a value
 * shorter than the record fills only its front, a longer one is cut.
 * 0; SAI_ERR_IE_NOT_FOUND; 102. */
uint32_t SAI_ReadIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, void *pRec, uint32_t u32RecLen);
template <typename T>
uint32_t SAI_ReadIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, T *pstRec)
{
    return SAI_ReadIE(pstMsg, u32Type, pstRec, sizeof(T));
}

/* Copies a text into a length + array pair: min(len, N - 1) characters,
 * NUL-terminated; with bUnterminated up to N characters. */
uint16_t SAI_SetText(char *pszDst, uint32_t u32Cap, const char *pszSrc, bool bUnterminated = false);

#endif
