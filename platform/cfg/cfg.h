/*
 * The configuration store: every setting of the recorder as a fixed-size
 * record under a numeric configuration id, kept in one SQLite database
 * ("/etc/nvrcore/cfg.db" under the root, mode 0600, WAL journal,
 * synchronous=FULL so that an acknowledged Cfg_Set survives a crash or a
 * power cut).
 *
 * Record model
 *   - Each id has a descriptor (CFG_DESC_S) registered before Cfg_Init: the
 *     record size, where its key lies and its factory default.
 *   - Unkeyed id (u32KeyLen 0): one record. Until it is first set it reads
 *     as its factory default (compiled default, overridden by the factory
 *     settings file when the database was created).
 *   - Keyed id: one record per distinct key; the key is the u32KeyLen bytes
 *     at u32KeyOffset of the record the caller passes (a resource code, an
 *     index, a name). Cfg_Get fills the rest of the caller's record; a key
 *     never set reads as CFG_E_NOREC.
 *   - Records holding pointers are stored through a codec (CFG_CODEC_S):
 *     the store never keeps a pointer value, only the bytes the codec writes.
 *
 * Every Cfg_* call may be made from any thread once Cfg_Init succeeded
 * (registration: before it). Calls block on disk I/O; none may be made
 * from a signal handler. No call keeps the caller's pointers after it
 * returns.
 *
 * Results: 0, or BP_E_NULL (101) missing argument, BP_E_PARAM (102) an
 * unknown id, wrong size or refused path, BP_E_NOMEM (104), BP_E_FILE (107)
 * the database or a file could not be used, BP_E_UNEXPECTED (115) called in
 * the wrong state, CFG_E_NOREC (50230) no such record.
 */
#ifndef NVR_PLATFORM_CFG_CFG_H
#define NVR_PLATFORM_CFG_CFG_H

#include <cstdint>

/* The store has no record under this key (keyed ids only). Callers that
 * treat a missing record as empty test for this code. */
#define CFG_E_NOREC 50230u

/* Database and factory settings file, both system paths (SYS_Path). */
#define CFG_DB_FILE "/etc/nvrcore/cfg.db"
#define CFG_FACTORY_FILE "/etc/nvrcore/factory.conf"
/* Name of the file Cfg_Export writes into the caller's directory. */
#define CFG_EXPORT_NAME "cfg_export.db"

/* Cfg_Init mode: open the database, creating it (with factory settings)
 * when it does not exist yet. The only mode. */
#define CFG_INIT_NORMAL 1u

/* A codec's output: bytes appended by Cfg_SinkPut*. Owned by the store. */
struct CFG_SINK_S {
    uint8_t *pu8Buf;
    uint32_t u32Len;
    uint32_t u32Cap;
    uint32_t u32Err; /* first failure (104); later puts are ignored */
};

/* A codec's input: a bounded cursor over the stored bytes. */
struct CFG_SOURCE_S {
    const uint8_t *pu8Data;
    uint32_t u32Len;
    uint32_t u32Pos;
};

/* Append bytes / a 32-bit value (little-endian on every host). 0 or 104. */
uint32_t Cfg_SinkPut(CFG_SINK_S *pstSink, const void *pData, uint32_t u32Len);
uint32_t Cfg_SinkPutU32(CFG_SINK_S *pstSink, uint32_t u32Val);
/* Take bytes / a 32-bit value. 0, or 102 when fewer bytes remain (nothing
 * is taken then). */
uint32_t Cfg_SourceGet(CFG_SOURCE_S *pstSrc, void *pOut, uint32_t u32Len);
uint32_t Cfg_SourceGetU32(CFG_SOURCE_S *pstSrc, uint32_t *pu32Val);
uint32_t Cfg_SourceLeft(const CFG_SOURCE_S *pstSrc);

/*
 * Typed storage of a record whose layout holds pointers (a count and a
 * pointer to an array the caller allocated). Both run inside the store's
 * lock: they must not call Cfg_*.
 *   pfnEncode writes the record's content, pointed-to data included, into
 *     the sink field by field (fixed-width values, never a pointer).
 *   pfnDecode fills the caller's record, and the buffers its pointers give,
 *     from the stored bytes; it must check every count against the room the
 *     caller provided and answer 102 when the bytes do not fit. An unkeyed
 *     record never set is decoded from an empty source: the decoder writes
 *     the default.
 * The key bytes of a keyed codec record stay plain bytes of the record.
 */
struct CFG_CODEC_S {
    uint32_t (*pfnEncode)(const void *pRecord, CFG_SINK_S *pstSink);
    uint32_t (*pfnDecode)(CFG_SOURCE_S *pstSrc, void *pRecord);
};

/* Descriptor flags. */
#define CFG_DESC_F_KEEP_ON_RESUME 0x1u /* Cfg_Resume leaves the record as it is */

/* One configuration id. Descriptors are static data: the store keeps the
 * pointer, never a copy. */
struct CFG_DESC_S {
    uint32_t u32CfgId;
    uint32_t u32Size;      /* record size in bytes as callers pass it */
    uint32_t u32KeyOffset; /* key position inside the record */
    uint32_t u32KeyLen;    /* 0: one record per id, not keyed */
    const void *pDefault;  /* factory default, u32Size bytes; nullptr: zeroes. nullptr with a codec */
    const char *pszName;   /* short name; also accepted in the factory settings file */
    const CFG_CODEC_S *pstCodec; /* nullptr: the record is stored as its raw bytes */
    uint32_t u32Flags;     /* CFG_DESC_F_* */
    /* A second key range, for keys whose bytes are not contiguous (an index
     * and an address family): the key is the first range followed by this
     * one. u32Key2Len 0: none. */
    uint32_t u32Key2Offset;
    uint32_t u32Key2Len;
    /* 0: the id keeps its own records. Otherwise the id is a view of the
     * keyed raw table of that id, whose records it shares (same size):
     *  - keyed with the table's key: reads, writes and deletes the table's
     *    records (ids 15, 16, 17 on 132);
     *  - keyed elsewhere: a read-only look-up of the first table record (in
     *    key order) whose bytes at the view's key equal the caller's (133);
     *  - unkeyed with a codec: the whole table as u32 count + records in
     *    key order; writing replaces every record in one transaction (18). */
    uint32_t u32ViewOf;
    /* Only for an unkeyed view with a codec: 0, or an unkeyed raw record
     * that the view carries in front of its table. The codec then sees that
     * record's bytes (its default until set), then the count and the
     * records, and writes them in the same order; a write stores the record
     * and replaces the table in one transaction, so a plain record and a
     * keyed table read and write as one storage (144 over 146 and 145). */
    uint32_t u32ViewHead;
};

/* Register descriptors; before Cfg_Init only (115 after). Registering the
 * same descriptor again is a no-op; another descriptor for a registered id,
 * a size of 0 or above 1 MiB, a key outside the record or a default with a
 * codec is 102. */
uint32_t Cfg_RegDesc(const CFG_DESC_S *pstDesc);
uint32_t Cfg_RegDescs(const CFG_DESC_S *pastDesc, uint32_t u32Num);

/* Open (or create) the database. A database found damaged (SQLite says so,
 * or the file is shorter than a database header) is moved aside as found,
 * with its log, as "cfg.db.damaged" and a new one is created from the
 * factory settings; Cfg_GetOpenNote (cfg_file.h) tells what was found.
 * Calling it again while open returns 0. 102 for an unknown mode, 107 when
 * the database cannot be opened or created (or a damaged one moved). */
uint32_t Cfg_Init(uint32_t u32Mode);
/* Close the database (tests, an orderly stop). Descriptors stay registered.
 * 0, also when not open. */
uint32_t Cfg_DeInit();
/* True while the open database is one this process created (from the
 * factory settings) rather than found. */
bool Cfg_CreatedAtOpen();
/* Closes the database and removes it with its WAL and shared-memory files,
 * only when this process created it: for a start that never came up, so
 * that the next start reads the factory settings file again. 0; 115 when
 * no database is open or the open one was found, not created; 107 when a
 * file could not be removed. Later calls answer 115 until Cfg_Init. */
uint32_t Cfg_RemoveCreated();

/* Read a whole record into pRecord (u32Size bytes of the id; for a keyed id
 * the key bytes at the key offset select the record). */
uint32_t Cfg_Get(uint32_t u32CfgId, void *pRecord);
/* Store a whole record in one transaction (keyed: insert or replace the
 * record of its key). Durable when it returns 0. */
uint32_t Cfg_Set(uint32_t u32CfgId, const void *pRecord);
/* As above; 102 unless u32Len is the id's record size. */
uint32_t Cfg_GetLen(uint32_t u32CfgId, void *pRecord, uint32_t u32Len);
uint32_t Cfg_SetLen(uint32_t u32CfgId, const void *pRecord, uint32_t u32Len);
/* Delete the record of the key in pKeyRecord (a record-sized buffer; only
 * its key bytes are read). Keyed ids only (102 otherwise); CFG_E_NOREC when
 * there was none. */
uint32_t Cfg_Del(uint32_t u32CfgId, const void *pKeyRecord);

/* Visit every record of a keyed id in key byte order. The records are read
 * first, then each is decoded into pRecord (record-sized; for a codec id
 * its pointers must be set up as for Cfg_Get) and passed to pfnVisit
 * outside the store's lock, so the visitor may call Cfg_*. Returning false
 * stops the walk. 0 also when there is none; 102 for an unkeyed id. */
typedef bool (*CFG_VISIT_PF)(const void *pRecord, void *pArg);
uint32_t Cfg_ForEach(uint32_t u32CfgId, void *pRecord, CFG_VISIT_PF pfnVisit, void *pArg);

/* Move everything written so far into the database file (WAL checkpoint);
 * called before restart, shutdown and upgrade. 0 or 100. */
uint32_t Cfg_Sync();

/*
 * Export: write a consistent copy of the database as CFG_EXPORT_NAME into
 * the existing directory pszAbsDir (a system path, mapped through
 * SYS_Path). The copy appears whole or not at all, mode 0600. When
 * pszPathOut is given, the system path of the written file is left there
 * (102 when u32PathOutLen cannot hold it; checked before writing).
 */
uint32_t Cfg_Export(const char *pszAbsDir, char *pszPathOut = nullptr, uint32_t u32PathOutLen = 0);
/*
 * Import: replace every record by those of an exported copy; pszAbsPath
 * (a system path) is the copy itself or the directory holding
 * CFG_EXPORT_NAME. The copy is checked first (SQLite integrity, format,
 * every record of a registered id the right size); a copy that fails leaves
 * the store untouched (107 unreadable or damaged, 102 wrong format or
 * sizes). The replacement is one transaction.
 */
uint32_t Cfg_Import(const char *pszAbsPath);

/*
 * Simple recovery: every record returns to its factory value (compiled
 * default, then the factory settings file as it is now) except those whose
 * descriptor carries CFG_DESC_F_KEEP_ON_RESUME (service ports, ...). Keyed
 * records of the other ids are deleted. One transaction. u8Flag is the
 * caller's recovery option byte; every value restores the same way today.
 */
uint32_t Cfg_Resume(uint8_t u8Flag = 0);
/* Full recovery: every record returns to its factory value; the database
 * is then as when it was first created with today's factory settings file. */
uint32_t Cfg_ResumeFactory();

/* The recorder links its picture directory to the media driver. Pictures
 * are kept by the driver here, so this only counts the call (0). */
uint32_t Cfg_LinkPicDirToDrv(uint32_t u32Arg);
void Cfg_GetLinkPicDirCalls(uint32_t *pu32Count, uint32_t *pu32LastArg);

/* Maintenance switch "shm status": 0 keep, 1 clear the store's shared
 * caches at the next start. This store keeps no shared memory cache: the
 * value is only kept (0, or 102 for another value). */
uint32_t Cfg_SetShmClearStatus(uint32_t u32Status);
uint32_t Cfg_GetShmClearStatus();

#endif
