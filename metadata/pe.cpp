// pe.cpp - assembly images (PE32 and PE32+) and the Portable PDB embedded
// deflate-compressed in their debug directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#define ZLIB_CONST
#include <zlib.h>

#include "metadata/md_internal.h"
#include "metadata/metadata.h"
#include "support/support.h"

static constexpr uint32_t PE32_PLUS_MAGIC = 0x20B;
static constexpr uint32_t DIR_DEBUG = 6, DIR_CLI = 14;
static constexpr uint32_t DEBUG_ENTRY_SIZE = 28, SECTION_HEADER_SIZE = 40;
static constexpr uint32_t DEBUG_CODEVIEW = 2, DEBUG_EMBEDDED_PDB = 17;
static constexpr uint32_t MPDB_SIGNATURE = 0x4244504D;  // "MPDB"

struct PeLayout {
  Span image;
  uint64_t sections;  // file offset of the section table
  uint32_t nsections;
};

// --- the image, copied in as far as it is read ------------------------------

static constexpr uint64_t PAGE = MD_PAGE;

static bool same_file(const MdFile *md, const struct stat &st) {
  return (uint64_t)st.st_dev == md->file_dev && (uint64_t)st.st_ino == md->file_ino &&
         (uint64_t)st.st_size == md->file_size && st.st_mtim.tv_sec == md->file_mtime_sec &&
         st.st_mtim.tv_nsec == md->file_mtime_nsec;
}

// Copies the pages of [offset, offset + size) not yet in the image from fd
// (the file as opened); false when the range lies outside the file or the
// file no longer holds it.
static bool copy_pages(const MdFile *md, int fd, uint64_t offset, uint64_t size) {
  if (offset > md->image_size || size > md->image_size - offset) return false;
  if (size == 0) return true;
  uint64_t first = offset / PAGE, last = (offset + size - 1) / PAGE;
  for (uint64_t p = first; p <= last; p++) {
    if (md->pages[p]) continue;
    uint64_t run = p;  // pages not yet copied, read in one go
    while (run + 1 <= last && !md->pages[run + 1]) run++;
    uint64_t from = p * PAGE, to = (run + 1) * PAGE < md->image_size ? (run + 1) * PAGE : md->image_size;
    for (uint64_t at = from; at < to;) {
      ssize_t got = pread(fd, md->image + at, (size_t)(to - at), (off_t)at);
      if (got <= 0) {
        // Cut short since it was opened: what came of this run is not kept.
        memset(md->image + from, 0, (size_t)(to - from));
        return false;
      }
      at += (uint64_t)got;
    }
    memset(md->pages + p, 1, (size_t)(run - p + 1));
    p = run;
  }
  return true;
}

static bool copied(const MdFile *md, uint64_t offset, uint64_t size) {
  if (offset > md->image_size || size > md->image_size - offset) return false;
  for (uint64_t p = offset / PAGE; size && p <= (offset + size - 1) / PAGE; p++)
    if (!md->pages[p]) return false;
  return true;
}

// A part asked for is read in pieces of this size around it: reopening the
// file costs more than copying a few pages more, and a small file is then
// read whole by its first read.
static constexpr uint64_t PIECE = 64 * 1024;

bool md_want(const MdFile *md, uint64_t offset, uint64_t size) {
  if (offset > md->image_size || size > md->image_size - offset) return false;
  if (!md->pages || copied(md, offset, size)) return true;
  if (md->file_changed || !md->file) return false;
  uint64_t from = offset / PIECE * PIECE, to = (offset + size + PIECE - 1) / PIECE * PIECE;
  if (to > md->image_size) to = md->image_size;
  if (md->open_fd > 0) return copy_pages(md, md->open_fd - 1, from, to - from);  // the opening's own reads
  int fd = open(md->file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && same_file(md, st) && copy_pages(md, fd, from, to - from);
  if (!ok) ((MdFile *)md)->file_changed = 1;  // what was read stays; nothing more is
  if (fd >= 0) close(fd);
  return ok;
}

int md_file_changed(MdFile *md) {
  if (md->file_changed || !md->file) return md->file_changed;
  struct stat st;
  if (stat(md->file, &st) != 0 || !same_file(md, st)) md->file_changed = 1;
  return md->file_changed;
}

int md_open_image(MdFile *md, const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return -1;
  md->open_fd = fd + 1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  md->image_size = (uint64_t)st.st_size;
  md->file_dev = (uint64_t)st.st_dev;
  md->file_ino = (uint64_t)st.st_ino;
  md->file_size = (uint64_t)st.st_size;
  md->file_mtime_sec = st.st_mtim.tv_sec;
  md->file_mtime_nsec = st.st_mtim.tv_nsec;
  // A fresh allocation is zero: a part never copied reads as zero bytes.
  md->image = (uint8_t *)kel_malloc((size_t)md->image_size + 1);
  md->pages = (uint8_t *)kel_malloc((size_t)(md->image_size / PAGE + 1));
  md->file = xdup(path);
  return md->image && md->pages && md->file ? 0 : -1;
}

void md_open_done(MdFile *md) {
  if (md->open_fd > 0) close(md->open_fd - 1);
  md->open_fd = 0;
}

// File offset of an RVA: the first section that contains it; 0 when none
// does. The section table was bounds-checked when the layout was read.
static uint32_t rva_to_offset(const PeLayout &pe, uint32_t rva) {
  bool ok = true;
  for (uint32_t i = 0; i < pe.nsections; i++) {
    uint64_t h = pe.sections + (uint64_t)i * SECTION_HEADER_SIZE;
    uint32_t vsize = rd(pe.image, h + 8, 4, &ok);
    uint32_t vaddr = rd(pe.image, h + 12, 4, &ok);
    uint32_t raw_size = rd(pe.image, h + 16, 4, &ok);
    uint32_t raw_ptr = rd(pe.image, h + 20, 4, &ok);
    if (!ok) return 0;
    uint64_t extent = vsize > raw_size ? vsize : raw_size;
    if (vaddr <= rva && rva < (uint64_t)vaddr + extent) return rva - vaddr + raw_ptr;
  }
  return 0;
}

// A CodeView entry of a Portable PDB has the minor version "PM".
static constexpr uint32_t PORTABLE_CODEVIEW_MINOR = 0x504D;
static constexpr uint32_t RSDS_SIGNATURE = 0x53445352;  // "RSDS"

// The first portable CodeView entry names the symbol file, as the .NET
// reader takes it; the path runs to its NUL inside the entry's data.
static void read_codeview(MdFile *md, const PeLayout &pe, uint32_t stamp, uint32_t data_ptr, uint32_t data_size) {
  bool ok = md_want(md, data_ptr, data_size);
  Span data = sub(pe.image, data_ptr, data_size, &ok);
  if (!ok || data.size < 25 || rd(data, 0, 4, &ok) != RSDS_SIGNATURE) return;
  const char *path = (const char *)data.p + 24;
  if (!memchr(path, 0, data.size - 24)) return;
  memcpy(md->codeview_guid, data.p + 4, 16);
  md->codeview_age = rd(data, 20, 4, &ok);
  md->codeview_stamp = stamp;
  md->pdb_path = path;
  md->has_codeview = 1;
}

static void read_debug_directory(MdFile *md, const PeLayout &pe, uint32_t offset, uint32_t size) {
  md_want(md, offset, size);  // entries outside the file fail their reads below
  bool ok = true;
  for (uint64_t at = 0; at + DEBUG_ENTRY_SIZE <= size; at += DEBUG_ENTRY_SIZE) {
    uint64_t e = (uint64_t)offset + at;
    uint32_t stamp = rd(pe.image, e + 4, 4, &ok);
    uint32_t major = rd(pe.image, e + 8, 2, &ok);
    uint32_t minor = rd(pe.image, e + 10, 2, &ok);
    uint32_t type = rd(pe.image, e + 12, 4, &ok);
    uint32_t data_size = rd(pe.image, e + 16, 4, &ok);
    uint32_t data_ptr = rd(pe.image, e + 24, 4, &ok);
    if (!ok) return;  // the rest of the directory lies outside the file
    if (type == DEBUG_CODEVIEW && minor == PORTABLE_CODEVIEW_MINOR && !md->has_codeview) {
      read_codeview(md, pe, stamp, data_ptr, data_size);
    } else if (type == DEBUG_EMBEDDED_PDB) {
      md->embedded_pdb_offset = data_ptr;
      md->embedded_pdb_size = data_size;
      md->embedded_pdb_major = (uint16_t)major;
      md->embedded_pdb_minor = (uint16_t)minor;
    }
  }
}

static int md_open_pe_image(MdFile *md);

int md_open_pe(MdFile *md, const char *path) {
  memset(md, 0, sizeof *md);
  md->pdb_path = "";
  int rc = md_open_image(md, path) == 0 ? md_open_pe_image(md) : -1;
  md_open_done(md);
  return rc;
}

// The reads of the opening: the headers, the section table, the CLI
// header, the debug directory and the metadata root.
static int md_open_pe_image(MdFile *md) {
  auto take = [&](uint64_t offset, uint64_t size) {
    uint64_t end = offset + size < md->image_size ? offset + size : md->image_size;
    return offset < end ? md_want(md, offset, end - offset) : true;
  };
  if (!take(0, PAGE)) return -1;
  PeLayout pe = {Span{md->image, md->image_size}, 0, 0};
  if (md->image_size < 256 || md->image[0] != 0x4D || md->image[1] != 0x5A) return -2;

  bool ok = true;
  uint64_t nt = rd(pe.image, 60, 4, &ok);
  if (!ok || !take(nt, 24 + 240)) return -2;
  pe.nsections = rd(pe.image, nt + 6, 2, &ok);
  uint32_t optional_size = rd(pe.image, nt + 20, 2, &ok);
  uint64_t optional = nt + 24;
  uint32_t magic = rd(pe.image, optional, 2, &ok);
  uint64_t dirs = optional + (magic == PE32_PLUS_MAGIC ? 112 : 96);
  uint32_t cli_rva = rd(pe.image, dirs + DIR_CLI * 8, 4, &ok);
  uint32_t debug_rva = rd(pe.image, dirs + DIR_DEBUG * 8, 4, &ok);
  uint32_t debug_size = rd(pe.image, dirs + DIR_DEBUG * 8 + 4, 4, &ok);
  pe.sections = optional + optional_size;
  sub(pe.image, pe.sections, (uint64_t)pe.nsections * SECTION_HEADER_SIZE, &ok);
  if (!ok || !take(pe.sections, (uint64_t)pe.nsections * SECTION_HEADER_SIZE)) return -2;  // outside the file

  if (cli_rva == 0) return -3;
  // A CLI header in no section is as good as none.
  uint32_t cli = rva_to_offset(pe, cli_rva);
  if (cli == 0) return -3;
  take(cli, 16);
  uint32_t metadata_rva = rd(pe.image, (uint64_t)cli + 8, 4, &ok);
  uint32_t metadata_size = rd(pe.image, (uint64_t)cli + 12, 4, &ok);
  if (!ok) return -6;
  uint32_t metadata = rva_to_offset(pe, metadata_rva);
  if (metadata == 0) return -4;
  Span block = sub(pe.image, metadata, metadata_size, &ok);
  if (!ok) return -6;

  if (debug_rva != 0) {
    uint32_t debug = rva_to_offset(pe, debug_rva);
    if (debug != 0) read_debug_directory(md, pe, debug, debug_size);
  }
  if (md_parse_metadata(md, block.p, block.size) != 0) return -5;
  return 0;
}

// Portable PDB format 1.0 or later, embedded as version 1.0 (as the .NET reader accepts).
static constexpr uint16_t EMBEDDED_FORMAT_MIN = 0x0100, EMBEDDED_VERSION = 0x0100;

int md_open_pdb_embedded(MdFile *pdb, const MdFile *pe) {
  memset(pdb, 0, sizeof *pdb);
  pdb->pdb_path = "";
  if (pe->embedded_pdb_offset == 0) return -1;
  if (pe->embedded_pdb_major < EMBEDDED_FORMAT_MIN || pe->embedded_pdb_minor != EMBEDDED_VERSION) return -7;
  bool ok = md_want(pe, pe->embedded_pdb_offset, pe->embedded_pdb_size);
  Span entry = sub(Span{pe->image, pe->image_size}, pe->embedded_pdb_offset, pe->embedded_pdb_size, &ok);
  if (!ok || entry.size < 8 || rd(entry, 0, 4, &ok) != MPDB_SIGNATURE) return -2;
  uint32_t size = rd(entry, 4, 4, &ok);
  pdb->image = (uint8_t *)kel_malloc((size_t)size + 1);
  if (!pdb->image) return -6;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) return -3;  // raw deflate, no wrapper
  zs.next_in = entry.p + 8;
  zs.avail_in = (uInt)(entry.size - 8);
  zs.next_out = pdb->image;
  zs.avail_out = size;
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return -4;

  pdb->image_size = size;
  if (md_parse_metadata(pdb, pdb->image, pdb->image_size) != 0) return -5;
  return 0;
}

// The section table of an opened assembly, read again from its headers.
static bool layout_of(const MdFile *md, PeLayout *pe) {
  *pe = PeLayout{Span{md->image, md->image_size}, 0, 0};
  bool ok = true;
  uint64_t nt = rd(pe->image, 60, 4, &ok);
  pe->nsections = rd(pe->image, nt + 6, 2, &ok);
  uint32_t optional_size = rd(pe->image, nt + 20, 2, &ok);
  pe->sections = nt + 24 + optional_size;
  sub(pe->image, pe->sections, (uint64_t)pe->nsections * SECTION_HEADER_SIZE, &ok);
  return ok;
}

uint32_t md_method_body_size(const MdFile *pe, uint32_t method_row) {
  static constexpr uint32_t METHOD_RVA = 0;
  uint32_t rva = md_get(pe, MD_METHODDEF, method_row, METHOD_RVA);
  PeLayout layout;
  if (rva == 0 || !pe->image || !layout_of(pe, &layout)) return 0;
  uint32_t at = rva_to_offset(layout, rva);
  // A fat header is 12 bytes; a tiny one at the end of the file is one.
  uint64_t header = at + 12 <= pe->image_size ? 12 : 1;
  bool ok = at != 0 && md_want(pe, at, header);
  uint32_t first = rd(layout.image, at, 1, &ok);
  if (!ok || at == 0) return 0;
  // Tiny header: the size in the upper six bits; fat: 4 bytes at +4.
  if ((first & 3) == 2) return first >> 2;
  if ((first & 3) != 3) return 0;
  uint32_t size = rd(layout.image, (uint64_t)at + 4, 4, &ok);
  return ok ? size : 0;
}
