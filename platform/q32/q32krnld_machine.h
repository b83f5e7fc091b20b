#ifndef OSV_Q32KRNLD_MACHINE_H
#define OSV_Q32KRNLD_MACHINE_H
/* Q32KRNLD machine access: CMOS memory, the BIOS area, the physical hard
 * disks, the fixed logical drives and the DOS clock, as the unlock-disk
 * builder reads them. Plain C interface.
 *
 * Linux gives a program no BIOS calls, so everything comes from sources
 * named in the machine's settings, under HKEY_LOCAL_MACHINE
 * "Software\Quenlark\Ostrival\Machine":
 *
 *   CMOS          a recorded CMOS image of 64 or 128 bytes (from byte 0), or
 *                 the nvram device;
 *   CMOSForm      "image" or "nvram": how CMOS is laid out. Without it a
 *                 character device is the nvram form and a file an image.
 *                 The nvram form starts at CMOS byte 14; bytes 0-13 then come
 *                 from the real-time clock;
 *   RTC           the real-time clock device, "/dev/rtc0" when not given;
 *   BIOS          an image of F000:FFD0..FFFF (48 bytes), of the whole F000
 *                 segment (65536 bytes), or the physical memory device;
 *   Disk80, Disk81, ...
 *                 whole-disk images or block devices with 512-byte sectors,
 *                 numbered without gaps from 80;
 *   Geometry80, ...
 *                 "cylinders/heads/sectors" of that disk.
 *   Drives\<letter>\Volume
 *                 the partition (device or image) that a fixed drive of the
 *                 drive table stands on.
 *
 * Every source is opened read-only and nothing here can write to any of
 * them; the layer never asks for more privilege than the process has, so a
 * source it cannot read is a failure. With no BIOS source the BIOS area
 * F000:FFD0..FFFF reads as 48 zero bytes (a fingerprint that matches no
 * machine).
 *
 * Functions return nonzero on success and 0 on failure with errno set,
 * except DiskAbsOperation, which returns a BIOS status (0 on success). */
#include <stdint.h>

#include "platform/q32/q32krnld.h"

/* The three per-drive records. Their byte layouts are fixed, since
 * BOOTINFO.DAT carries them to the unlock disk; every multi-byte field is
 * little-endian. Fields the layer cannot know are zero.
 *
 * Physical-drive record, DiskGetPhysicalType (126 bytes):
 *   0   uint8   logical drive number (0 = A:)
 *   1   uint8   device type: 5, a fixed disk
 *   2   uint16  device attributes: bit 0, not removable
 *   4   uint16  cylinders       } the geometry the volume's BPB gives,
 *   6   uint16  heads           } cylinders counted up to the volume's end
 *   8   uint16  sectors/track   } and capped at 1024; 0 without a FAT BPB
 *   10  uint64  volume size in bytes
 *   18  uint8   file system: 12, 16 or 32 for FAT, 0 for anything else
 *   19  107 bytes zero
 *
 * Hard-disk parameter record, DiskGetHDParams (28 bytes):
 *   0   uint8   logical drive number
 *   1   uint8   zero
 *   2   uint16  cylinders, 4 uint16 heads, 6 uint16 sectors/track (as above)
 *   8   uint16  bytes per sector
 *   10  uint32  hidden sectors: where the volume starts on its disk (BPB)
 *   14  uint32  total sectors of the volume (BPB, else its size / 512)
 *   18  uint16  boot-area sectors: a FAT volume's reserved sectors, else 1
 *   20  8 bytes zero
 *
 * Allocation record, DiskGetAllocInfo (79 bytes):
 *   0   uint8   logical drive number
 *   1   uint8   file system: 12, 16, 32 or 0
 *   2   uint16  bytes per sector (512 without a FAT BPB)
 *   4   uint8   sectors per cluster
 *   5   uint16  reserved sectors
 *   7   uint8   number of FATs
 *   8   uint16  root-directory entries
 *   10  uint32  sectors per FAT
 *   14  uint32  total sectors
 *   18  uint32  first data sector
 *   22  uint32  number of clusters
 *   26  uint8   media descriptor
 *   27  uint32  volume serial number
 *   31  11 bytes volume label of the BPB
 *   42  8 bytes  file-system type text of the BPB
 *   50  29 bytes zero
 */
#define Q32_PHYSICAL_TYPE_SIZE 126
#define Q32_HD_PARAMS_SIZE 28
#define Q32_ALLOC_INFO_SIZE 79

#define Q32_HD_PARAMS_BOOT_SECTORS 18 /* uint16 in the hard-disk parameter record */
#define Q32_ALLOC_INFO_SECTOR_SIZE 2  /* uint16 in the allocation record */

/* DiskAbsOperation's one operation, and its results. */
#define Q32_DISK_READ 2
#define Q32_DISK_OK 0x00
#define Q32_DISK_BAD_COMMAND 0x01 /* any operation but a read */
#define Q32_DISK_NOT_FOUND 0x04   /* an address outside the disk or its source */
#define Q32_DISK_READ_ERROR 0x20  /* the source could not be read */
#define Q32_DISK_NOT_READY 0x80   /* no such disk, or its source cannot be opened */

/* DiskBlockDevice's one function: read logical sectors. */
#define Q32_BLOCK_READ 37

#ifdef __cplusplus
extern "C" {
#endif

/* A physical hard disk as the BIOS reports it. */
typedef struct Q32PHYSICALINFO {
    uint8_t drive;            /* BIOS drive number, 0x80 and on */
    uint8_t drives;           /* number of hard disks of the machine */
    uint16_t heads;           /* 1-255 */
    uint16_t cylinders;       /* 1-1024 */
    uint16_t sectorsPerTrack; /* 1-63 */
} Q32PHYSICALINFO;

/* One CMOS byte, 0..127 (0..63 for a 64-byte image). */
Q32KRNLD_API int CMOSRead(uint32_t index, uint8_t* value);

/* Whether a CMOS source is named (not whether it can be read). */
Q32KRNLD_API int CMOSPresent(void);

/* `count` bytes of real-mode memory from segment:offset. Only the BIOS
 * segment F000 is there; the part beyond FFFF, or outside what the BIOS
 * source holds, fails with EFAULT. */
Q32KRNLD_API int MemCopyPhysical(uint16_t segment, uint16_t offset, void* buffer, uint32_t count);

/* The hard disk `drive` (0x80, 0x81, ...); ENODEV when the machine has no
 * such disk, the error of its source when that cannot be used. */
Q32KRNLD_API int DiskGetPhysicalInfo(uint8_t drive, Q32PHYSICALINFO* info);

/* Operation 2 reads the sector at head, cylinder, sector (1-based) of a hard
 * disk into 512 bytes at `buffer`. Any other operation is refused with
 * Q32_DISK_BAD_COMMAND. Returns a Q32_DISK_ status. */
Q32KRNLD_API int DiskAbsOperation(int operation, uint8_t drive, uint8_t head, uint16_t cylinder,
                                  uint8_t sector, void* buffer);

/* Splits the two BIOS bytes of a partition entry (sector byte, cylinder
 * byte) into a 10-bit cylinder and a 6-bit sector. */
Q32KRNLD_API int DiskUnscrambleBIOSCoding(uint8_t sectorByte, uint8_t cylinderByte, uint16_t* cylinder,
                                          uint8_t* sector);

/* The three records of a fixed drive (0 = A:) that stands on a volume. */
Q32KRNLD_API int DiskGetPhysicalType(int drive, uint8_t record[Q32_PHYSICAL_TYPE_SIZE]);
Q32KRNLD_API int DiskGetHDParams(int drive, uint8_t record[Q32_HD_PARAMS_SIZE]);
Q32KRNLD_API int DiskGetAllocInfo(int drive, uint8_t record[Q32_ALLOC_INFO_SIZE]);

/* Whether fixed drive `drive` has a volume named (not whether it can be
 * read). */
Q32KRNLD_API int DiskHasVolume(int drive);

/* Function 37 reads `count` logical sectors (of the allocation record's
 * size) from `first` of a fixed drive's volume. Any other function is
 * refused with EPERM. */
Q32KRNLD_API int DiskBlockDevice(int function, int drive, uint32_t first, uint32_t count, void* buffer);

/* The current drive (0 = A:), as the process has set it; C: at start. */
Q32KRNLD_API int DiskGet(void);

/* Makes `drive` current and returns the number of logical drives: one past
 * the last letter of the drive table. A drive outside 0..25 is not made
 * current. */
Q32KRNLD_API int DiskSet(int drive);

/* The number of the first fixed drive of the drive table, or -1 (errno
 * ENODEV). */
Q32KRNLD_API int DiskGetFirstFixedDrive(void);

/* The local date and time from the process's clock. */
Q32KRNLD_API int DOSGetDate(uint8_t* month, uint8_t* day, uint16_t* year);
Q32KRNLD_API int DOSGetTime(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths);

/* The DOS version the unlock disk is made for, 7.00, in the form DOS gives
 * it in AX: the major version in the low byte (0x0007). */
Q32KRNLD_API uint16_t DOSGetVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* OSV_Q32KRNLD_MACHINE_H */
