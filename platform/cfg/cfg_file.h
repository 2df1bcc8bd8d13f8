/*
 * The configuration database as one file: for a process that ends without
 * an orderly stop, and for changing settings while no recorder runs.
 * Same lock and same database as platform/cfg/cfg.h.
 */
#ifndef NVR_PLATFORM_CFG_CFG_FILE_H
#define NVR_PLATFORM_CFG_CFG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

/* A field that settings lines may write while no recorder runs
 * (Cfg_SetLines): where it lies in an unkeyed record stored as raw bytes,
 * its type as a factory settings line gives it, the values it takes and
 * what it is. Static data: the store keeps the pointer, never a copy. */
struct CFG_FIELD_S {
    uint32_t u32CfgId;
    uint32_t u32Offset;
    const char *pszType; /* "u8", "u16", "u32" or "str<N>" (N bytes, N-1 characters at most) */
    uint32_t u32Min;     /* numbers: the lowest and highest value taken; texts: unused */
    uint32_t u32Max;
    /* 0: none. Otherwise no two fields of the group may hold one value,
     * 0 excepted (off): the service ports, each a port of its own. */
    uint32_t u32Group;
    const char *pszWhat; /* what the field is, for a person: "the client message port" */
};

/* Registers fields; after the descriptors (and handlers) of their records,
 * before Cfg_Init (115 after). Registering the same field again is a
 * no-op. 102 for a field that is not inside an unkeyed raw record without
 * a handler or view, an unknown type, a range outside the type's, or a
 * second field at an offset already described. */
uint32_t Cfg_RegFields(const CFG_FIELD_S *pastField, uint32_t u32Num);

/* Opens the database for changing settings while no recorder runs: as
 * Cfg_Init(CFG_INIT_NORMAL), creating it from the factory settings when
 * there is none, except that a database that is there but damaged is left
 * as it is, with its log and shared-memory files (nothing moved, created
 * or written, not a byte of any of them changed): 107 with *pstrDamage
 * saying what is wrong. A file of fewer bytes than a database header is
 * damaged too (SQLite would take 0 or 1 byte for an empty database, drop
 * the log beside it and write a new one over it). A database that cannot
 * be checked without changing it is refused the same way, *pstrDamage
 * empty and the open note's strUnchecked saying why. *pstrDamage stays
 * empty for any other answer. */
uint32_t Cfg_InitAsFound(std::string *pstrDamage);

/* What the last Cfg_Init or Cfg_InitAsFound found and did that a person
 * should hear about. The store only logs; the caller says it on its
 * terminal. Kept until the next open (a close leaves it). */
struct CFG_OPEN_NOTE_S {
    /* What was wrong with the database that was there; "" when it was
     * whole or there was none. */
    std::string strDamage;
    /* Cfg_Init only: the system path the damaged database was moved to
     * (CFG_DB_FILE ".damaged"; its log as that name plus "-wal" when
     * bLogKept), from which nothing was read or written; "" when it could
     * not be moved (strMoveFailed says why, and the open failed). */
    std::string strKeptAs;
    bool bLogKept;
    std::string strMoveFailed;
    /* The database could not be checked without changing it: why.
     * Cfg_InitAsFound then refused it; Cfg_Init opened it all the same. */
    std::string strUnchecked;
    /* This open made the database from the factory settings file. */
    bool bCreated;
    /* Lines of the factory settings file that making it skipped, as "line N:
     * what is wrong" (never the value), the first CFG_NOTE_FACTORY_MAX in
     * file order; u32FactorySkipped counts them all. */
    std::vector<std::string> vecFactory;
    uint32_t u32FactorySkipped;
};
#define CFG_NOTE_FACTORY_MAX 20u
/* A copy of the note: 0, 101 or 104. */
uint32_t Cfg_GetOpenNote(CFG_OPEN_NOTE_S *pstNote);

/* Writes settings lines into the open database, all or none. Each line is a
 * factory settings line (<name or id>.<offset>.<type>=<value>, e.g.
 * "port.6.u16=7001") that must name a registered field (Cfg_RegFields) with
 * that field's own type and a value in its range; with every line applied,
 * no two fields of a group may hold one value. Every line is parsed and
 * checked before any is written; then the records they change are written,
 * each as stored with those fields replaced, in one transaction. 0; 102
 * with *pstrWhy one sentence about the first line refused (it names the
 * line's setting, never its value); 115 when no database is open; a
 * write's code otherwise (nothing written, *pstrWhy says so). */
uint32_t Cfg_SetLines(const std::vector<std::string> &vecLines, std::string *pstrWhy);

/* Moves everything written into the database file itself (TRUNCATE
 * checkpoint) and closes it, so the file alone holds every setting: its
 * write-ahead log and shared-memory files are gone, or the log is empty
 * when another connection still had it open. Later Cfg_* calls answer 115
 * until Cfg_Init. 0, also when not open; 100 when the checkpoint failed
 * (it is closed anyway, and SQLite checkpoints on close too). */
uint32_t Cfg_Close();

#endif
