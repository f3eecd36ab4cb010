/* The conduit kit: what the HotSync notifier may do to the handheld during a
 * HotSync, as one C interface that the HotSync host fills in.
 *
 * The host (the HotSync manager; here tools/hotsync-sim) builds a SyncKit
 * table over its connection to the handheld and exports the function named
 * by SYNCKIT_HOST_SYMBOL; a notifier looks that function up in the process
 * when it is called, so it loads in any process and does nothing where no
 * kit is offered. Every operation takes the table's `host` pointer first.
 *
 * Conventions:
 *   - results are SYNCKIT_OK (0) or one of the negative SYNCKIT_ERR_* codes;
 *   - database names are NUL-terminated and at most SYNCKIT_NAME_MAX
 *     characters (the handheld's name field holds 32 bytes with the NUL);
 *   - type and creator are four characters as one 32-bit value in host
 *     order, the first character in the high byte ('strm' is 0x7374726D);
 *   - database flags are the handheld's attribute word (0x0001 resource
 *     database, 0x0020 reset after install, 0x0080 stream);
 *   - record and resource data are bytes as the handheld stores them; the
 *     two order conversions turn 32-bit values between handheld
 *     (big-endian) and host order.
 */
#ifndef SYNCKIT_H
#define SYNCKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYNCKIT_NAME_MAX 31
#define SYNCKIT_NAME_SIZE (SYNCKIT_NAME_MAX + 1)
/* The largest record or resource the handheld holds. */
#define SYNCKIT_RECORD_MAX 65535u

/* The exported host function: const SyncKit* SyncKitHost(void). */
#define SYNCKIT_HOST_SYMBOL "SyncKitHost"

enum {
  SYNCKIT_OK = 0,
  SYNCKIT_ERR_NOT_FOUND = -1,   /* no database of that name, no such record */
  SYNCKIT_ERR_EXISTS = -2,      /* create: a database of that name exists */
  SYNCKIT_ERR_BAD_ARG = -3,     /* a name too long or empty, a bad handle */
  SYNCKIT_ERR_TOO_BIG = -4,     /* a record larger than the buffer or the limit */
  SYNCKIT_ERR_BUSY = -5,        /* the database is open */
  SYNCKIT_ERR_IO = -6           /* the handheld could not store or read it */
};

typedef struct SyncKitDbInfo {
  char name[SYNCKIT_NAME_SIZE];
  uint32_t type;
  uint32_t creator;
  uint16_t flags;
  uint16_t version;
} SyncKitDbInfo;

typedef struct SyncKitDateTime {
  uint16_t year;
  uint8_t month;  /* 1-12 */
  uint8_t day;    /* 1-31 */
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
} SyncKitDateTime;

typedef struct SyncKit {
  uint32_t size; /* sizeof(SyncKit) of the host that filled it in */
  void* host;

  /* Fills `info` (may be null) for the database `name`. */
  int32_t (*FindDbByName)(void* host, const char* name, SyncKitDbInfo* info);
  int32_t (*DeleteDb)(void* host, const char* name);
  /* Creates the database `db->name` and opens it for writing. */
  int32_t (*CreateDb)(void* host, const SyncKitDbInfo* db, uint8_t* handle);
  int32_t (*OpenDb)(void* host, const char* name, uint8_t* handle);
  int32_t (*GetRecordCount)(void* host, uint8_t handle, uint16_t* count);
  /* Copies record `index` into `buffer` (`size` bytes) and gives its length;
   * SYNCKIT_ERR_TOO_BIG when it does not fit. */
  int32_t (*ReadRecordByIndex)(void* host, uint8_t handle, uint16_t index, uint8_t* buffer, uint32_t size,
                               uint32_t* length);
  /* Appends a record. */
  int32_t (*WriteRecord)(void* host, uint8_t handle, const uint8_t* data, uint32_t length);
  /* Appends a resource of a resource database. */
  int32_t (*WriteResource)(void* host, uint8_t handle, uint32_t type, uint16_t id, const uint8_t* data,
                           uint32_t length);
  int32_t (*CloseDb)(void* host, uint8_t handle);
  /* Up to `max` entries of the card's database list from entry `start` on;
   * SYNCKIT_ERR_NOT_FOUND when `start` is past the last one. */
  int32_t (*ReadDbList)(void* host, uint16_t start, SyncKitDbInfo* list, uint16_t max, uint16_t* count);
  int32_t (*SetDateTime)(void* host, const SyncKitDateTime* when);
  uint32_t (*HandheldToHost32)(uint32_t value);
  uint32_t (*HostToHandheld32)(uint32_t value);
  /* Adds one line to the HotSync log. */
  void (*Log)(void* host, const char* line);
} SyncKit;

typedef const SyncKit* (*SyncKitHostFn)(void);

/* The notifier's one export: int32_t HS_Notify(int32_t event). The host calls
 * it with SYNCKIT_EVENT_SYNC during a HotSync; it returns 1 for any event. */
#define SYNCKIT_NOTIFY_SYMBOL "HS_Notify"
#define SYNCKIT_EVENT_SYNC 1
typedef int32_t (*SyncKitNotifyFn)(int32_t event);

#ifdef __cplusplus
}
#endif

#endif /* SYNCKIT_H */
