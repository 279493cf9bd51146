// md_builder.h - builds small metadata blocks, PDB streams and PE images in
// memory, so that decoder tests can show one fault each.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void put(Bytes &b, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void poke(Bytes &b, size_t at, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
inline void align4(Bytes &b) {
  while (b.size() % 4) b.push_back(0);
}
// Little-endian 16-bit cells, the width of every index in small images.
inline Bytes u16s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) put(b, v, 2);
  return b;
}

struct Stream {
  std::string name;
  Bytes data;
};

// Metadata root "BSJB" with the given streams, laid out one after another.
inline Bytes md_root(const std::vector<Stream> &streams) {
  Bytes b;
  put(b, 0x424A5342, 4);
  put(b, 1, 2);
  put(b, 1, 2);
  put(b, 0, 4);
  const char version[] = "v4.0.30319\0\0";  // 12 bytes, a multiple of 4
  put(b, 12, 4);
  b.insert(b.end(), version, version + 12);
  put(b, 0, 2);
  put(b, streams.size(), 2);
  size_t headers = 0;
  for (const Stream &s : streams) headers += 8 + ((s.name.size() + 1 + 3) & ~size_t(3));
  uint64_t offset = b.size() + headers;
  for (const Stream &s : streams) {
    put(b, offset, 4);
    put(b, s.data.size(), 4);
    b.insert(b.end(), s.name.begin(), s.name.end());
    b.push_back(0);
    align4(b);
    offset += (s.data.size() + 3) & ~size_t(3);
  }
  for (const Stream &s : streams) {
    append(b, s.data);
    align4(b);
  }
  return b;
}

// Table stream "#~": heap-size flags, row counts by table number, the rows'
// bytes and zero padding after them.
inline Bytes md_tilde(uint8_t heaps, const std::map<int, uint32_t> &rows, const Bytes &row_bytes,
                      size_t pad = 0) {
  Bytes b;
  put(b, 0, 4);
  put(b, 2, 1);
  put(b, 0, 1);
  put(b, heaps, 1);
  put(b, 1, 1);
  uint64_t valid = 0;
  for (auto &[t, n] : rows) valid |= uint64_t(1) << t;
  put(b, valid, 8);
  put(b, 0, 8);
  for (auto &[t, n] : rows) put(b, n, 4);
  if (heaps & 0x40) put(b, 0, 4);
  append(b, row_bytes);
  b.resize(b.size() + pad);
  return b;
}

// "#Pdb" stream: id, entry point and the assembly's row counts.
inline Bytes md_pdb_stream(const std::map<int, uint32_t> &external) {
  Bytes b(24, 0);
  uint64_t mask = 0;
  for (auto &[t, n] : external) mask |= uint64_t(1) << t;
  put(b, mask, 8);
  for (auto &[t, n] : external) put(b, n, 4);
  return b;
}

// Heap of blobs, each with a one-byte length; offsets[i] is blob i's index.
inline Bytes blob_heap(const std::vector<Bytes> &blobs, std::vector<uint32_t> *offsets) {
  Bytes b{0};
  for (const Bytes &x : blobs) {
    offsets->push_back((uint32_t)b.size());
    b.push_back((uint8_t)x.size());
    append(b, x);
  }
  return b;
}

inline Bytes raw_deflate(const Bytes &in) {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<uint8_t *>(in.data());
  zs.avail_in = (uInt)in.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct DebugEntry {
  uint32_t type;
  Bytes data;
  // Entry versions as compilers write them unless given: a portable
  // CodeView entry (1.0 "PM"), an embedded PDB 1.0 in version 1.0.
  int major = -1, minor = -1;
  uint32_t stamp = 0;
};

// Offsets inside the PE image that tests patch.
struct PeOffsets {
  size_t cli_dir, debug_dir, sections, cli_header, nsections;
};
inline constexpr size_t PE_NT = 0x80, PE_TEXT_FILE = 0x200, PE_TEXT_RVA = 0x2000;

// A PE32 (or PE32+) image with one section holding the CLI header, the
// debug directory, the metadata block and the debug entries' data.
inline Bytes pe_image(bool plus, const Bytes &metadata, const std::vector<DebugEntry> &debug,
                      PeOffsets *where = nullptr) {
  Bytes b(PE_TEXT_FILE, 0);
  b[0] = 'M';
  b[1] = 'Z';
  poke(b, 60, PE_NT, 4);
  memcpy(&b[PE_NT], "PE\0\0", 4);
  poke(b, PE_NT + 6, 1, 2);  // NumberOfSections
  size_t optional = PE_NT + 24;
  size_t dirs = optional + (plus ? 112 : 96);
  uint32_t optional_size = (uint32_t)(dirs - optional + 16 * 8);
  poke(b, PE_NT + 20, optional_size, 2);
  poke(b, optional, plus ? 0x20B : 0x10B, 2);
  size_t section = optional + optional_size;

  // Section contents, addressed as file offset PE_TEXT_FILE + x.
  Bytes text(72, 0);  // CLI header
  size_t debug_at = text.size();
  text.resize(text.size() + 28 * debug.size());
  align4(text);
  size_t metadata_at = text.size();
  append(text, metadata);
  align4(text);
  for (size_t i = 0; i < debug.size(); i++) {
    size_t data_at = text.size();
    append(text, debug[i].data);
    align4(text);
    size_t e = debug_at + 28 * i;
    int major = debug[i].major >= 0 ? debug[i].major : 0x0100;
    int minor = debug[i].minor >= 0 ? debug[i].minor : debug[i].type == 2 ? 0x504D : debug[i].type == 17 ? 0x0100 : 0;
    poke(text, e + 4, debug[i].stamp, 4);
    poke(text, e + 8, (uint32_t)major, 2);
    poke(text, e + 10, (uint32_t)minor, 2);
    poke(text, e + 12, debug[i].type, 4);
    poke(text, e + 16, debug[i].data.size(), 4);
    poke(text, e + 20, PE_TEXT_RVA + data_at, 4);
    poke(text, e + 24, PE_TEXT_FILE + data_at, 4);
  }
  poke(text, 0, 72, 4);
  poke(text, 8, PE_TEXT_RVA + metadata_at, 4);
  poke(text, 12, metadata.size(), 4);

  poke(b, dirs + 14 * 8, PE_TEXT_RVA, 4);
  poke(b, dirs + 14 * 8 + 4, 72, 4);
  if (!debug.empty()) {
    poke(b, dirs + 6 * 8, PE_TEXT_RVA + debug_at, 4);
    poke(b, dirs + 6 * 8 + 4, 28 * debug.size(), 4);
  }
  memcpy(&b[section], ".text", 5);
  poke(b, section + 8, text.size(), 4);
  poke(b, section + 12, PE_TEXT_RVA, 4);
  poke(b, section + 16, text.size(), 4);
  poke(b, section + 20, PE_TEXT_FILE, 4);
  append(b, text);
  if (where) *where = {dirs + 14 * 8, dirs + 6 * 8, section, PE_TEXT_FILE, PE_NT + 6};
  return b;
}
