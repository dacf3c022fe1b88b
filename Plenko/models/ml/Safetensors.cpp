/*
 * Opens a weight file by mapping it and checking its JSON header against the mapped size, so that
 * an entry's pointer and byte count can later be used without further bounds checks. The
 * conversion methods then turn an entry into a weight or a run of words, either viewing the
 * mapping or copying out of it. Views carry shared ownership of the mapping and so may outlive the
 * File. A separate check compares the entries with the arrays a model expects, and the writer
 * produces the same layout.
 */
#include "Safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Error.h"
#include "Half.h"
#include "Json.h"

namespace ml::safetensors {

namespace {

constexpr uint64_t kMaxHeader = 100ull << 20;

size_t element_size(DType t) {
    return t == DType::F32 || t == DType::U32 ? 4 : 2;
}

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unmaps the file when its last owner lets go, be that the File or a view made from it. MAP_FAILED
// marks a mapping that was never made, which the destructor must not pass to munmap.
struct Mapping {
    void* base = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, size);
    }
};

bool parse_dtype(const std::string& s, DType& t) {
    if (s == "F32")
        t = DType::F32;
    else if (s == "F16")
        t = DType::F16;
    else if (s == "BF16")
        t = DType::BF16;
    else if (s == "U32")
        t = DType::U32;
    else
        return false;
    return true;
}

}  // namespace

const char* dtype_name(DType t) {
    switch (t) {
        case DType::F32:
            return "F32";
        case DType::F16:
            return "F16";
        case DType::BF16:
            return "BF16";
        case DType::U32:
            return "U32";
    }
    return "?";
}

File File::open(const std::string& path) {
    File f;
    f.m_name = base_name(path);
    const auto fail = [&](const std::string& why) { throw Error(f.m_name + ": " + why); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Couldn't open " + f.m_name + ": " + std::strerror(errno));
    struct stat st {};
    auto map = std::make_shared<Mapping>();
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        map->size = static_cast<size_t>(st.st_size);
        map->base = mmap(nullptr, map->size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    // Saved before close, which may overwrite errno. The descriptor can go at once because a
    // mapping stays valid without it.
    int err = errno;
    ::close(fd);
    // Also catches an empty file and a failed fstat, since both leave the size at 0.
    if (map->size < 8) fail("too short for a weight file");
    if (map->base == MAP_FAILED) fail(std::string("cannot be mapped: ") + std::strerror(err));
    const auto* bytes = static_cast<const unsigned char*>(map->base);
    uint64_t n = 0;
    // Goes from the last byte to the first because the lowest byte is stored first: 10 01 00 …
    // (hex) gives 0x0110 = 272.
    for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
    if (n < 1 || n >= kMaxHeader) fail("header length " + std::to_string(n) + " is out of range");
    // The size is at least 8 here, so the subtraction cannot wrap.
    if (n > map->size - 8) fail("header runs past the end of the file");
    const unsigned char* data = bytes + 8 + n;
    const size_t data_size = map->size - 8 - static_cast<size_t>(n);

    nlohmann::json header;
    try {
        header = parse_json(
            std::string_view(reinterpret_cast<const char*>(bytes) + 8, static_cast<size_t>(n)), "header");
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("header is not JSON: ") + e.what());
    } catch (const Error& e) {
        fail(e.what());
    }
    if (!header.is_object()) fail("header is not a JSON object");
    for (const auto& [name, v] : header.items()) {
        if (name == "__metadata__") continue;
        // Always throws, so the code after each check may rely on what was checked, such as
        // dereferencing an iterator that find returned.
        const auto bad = [&](const std::string& why) { fail("array " + name + " " + why); };
        if (!v.is_object()) bad("is not described by an object");
        Entry e;
        e.name = name;
        auto dt = v.find("dtype");
        if (dt == v.end() || !dt->is_string()) bad("has no element type");
        if (!parse_dtype(dt->get<std::string>(), e.dtype))
            bad("has the unsupported element type " + dt->get<std::string>());
        auto shape = v.find("shape");
        if (shape == v.end() || !shape->is_array()) bad("has no shape");
        for (const auto& d : *shape) {
            // The upper bound keeps the conversion to int64_t below from turning a huge dimension
            // negative.
            if (!d.is_number_unsigned() || d.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
                bad("has a bad shape");
            e.shape.push_back(d.get<int64_t>());
        }
        auto off = v.find("data_offsets");
        if (off == v.end() || !off->is_array() || off->size() != 2 || !(*off)[0].is_number_unsigned() ||
            !(*off)[1].is_number_unsigned())
            bad("has no data offsets");
        const uint64_t begin = (*off)[0].get<uint64_t>(), end = (*off)[1].get<uint64_t>();
        // Offsets count from the end of the header. With begin <= end <= data_size, the pointer
        // stays inside the mapping and end - begin cannot wrap.
        if (begin > end || end > data_size) bad("lies outside the file");
        size_t count = 0;
        try {
            count = element_count(e.shape);
        } catch (const Error&) {
            bad("has a shape too large");
        }
        // The division comes first so that the product cannot overflow. An F32 array of shape [2,
        // 3] must span exactly 6 · 4 = 24 bytes.
        if (count > SIZE_MAX / element_size(e.dtype) || count * element_size(e.dtype) != end - begin)
            bad("has " + std::to_string(end - begin) + " bytes for shape " + shape_text(e.shape));
        e.data = data + begin;
        e.bytes = static_cast<size_t>(end - begin);
        f.m_entries.emplace(name, std::move(e));
    }
    f.m_mapping = std::move(map);
    return f;
}

namespace {

// The callers treat whatever is not F32 as 16-bit values, so integers have to be turned away
// before that.
void check_float(const Entry& e) {
    if (e.dtype == DType::U32) throw Error("array " + e.name + " holds integers, not weights");
}

}  // namespace

Weight File::weight(const Entry& e, ml::DType store) const {
    check_float(e);
    const size_t n = e.bytes / element_size(e.dtype);
    // The one case without a copy. Passing m_mapping along keeps the bytes mapped for as long as
    // the weight needs them.
    if (e.dtype == DType::F16 && store == ml::DType::F16 && reinterpret_cast<uintptr_t>(e.data) % 2 == 0)
        return Weight::view_f16(e.shape, reinterpret_cast<const uint16_t*>(e.data), m_mapping);
    // Everything else goes through 32-bit floats, even a misaligned F16 array that is wanted as
    // halves. memcpy is used because the source address may not suit the element type.
    std::vector<float> values(n);
    if (e.dtype == DType::F32) {
        std::memcpy(values.data(), e.data, e.bytes);
    } else {
        std::vector<uint16_t> halves(n);
        std::memcpy(halves.data(), e.data, e.bytes);
        if (e.dtype == DType::F16)
            f16_to_f32(halves.data(), values.data(), n);
        else
            for (size_t i = 0; i < n; ++i) values[i] = bf16_to_f32(halves[i]);
    }
    if (store == ml::DType::F32) return Weight::from_f32(e.shape, std::move(values));
    std::vector<uint16_t> halves(n);
    for (size_t i = 0; i < n; ++i) halves[i] = f32_to_f16(values[i]);
    return Weight::from_f16(e.shape, std::move(halves));
}

Weight File::stored(const Entry& e) const {
    check_float(e);
    const size_t n = e.bytes / element_size(e.dtype);
    // F32 values are copied into the weight's own storage whatever their alignment; only the
    // 16-bit types can be views.
    if (e.dtype == DType::F32) {
        std::vector<float> values(n);
        std::memcpy(values.data(), e.data, e.bytes);
        return Weight::from_f32(e.shape, std::move(values));
    }
    std::shared_ptr<const void> owner = m_mapping;
    const uint16_t* data = reinterpret_cast<const uint16_t*>(e.data);
    if (reinterpret_cast<uintptr_t>(e.data) % 2 != 0) {
        auto copy = std::make_shared<std::vector<uint16_t>>(n);
        std::memcpy(copy->data(), e.data, e.bytes);
        data = copy->data();
        // The owner switches from the mapping to the copy, because data now points into the copy's
        // buffer and would dangle without it.
        owner = copy;
    }
    return e.dtype == DType::F16 ? Weight::view_f16(e.shape, data, owner)
                                 : Weight::view_bf16(e.shape, data, owner);
}

std::pair<const uint32_t*, std::shared_ptr<const void>> File::words(const Entry& e) const {
    if (e.dtype != DType::U32) throw Error("array " + e.name + " does not hold 32-bit words");
    // The mapping starts on a page boundary, so alignment depends on 8 + header length + begin. A
    // 16-byte header with begin 6 puts the array at byte 30, which is not a multiple of 4, and the
    // words are copied.
    if (reinterpret_cast<uintptr_t>(e.data) % 4 == 0)
        return {reinterpret_cast<const uint32_t*>(e.data), m_mapping};
    auto copy = std::make_shared<std::vector<uint32_t>>(e.bytes / 4);
    std::memcpy(copy->data(), e.data, e.bytes);
    return {copy->data(), copy};
}

// Runs three passes so that the kind of error reported first does not depend on array order.
// Missing arrays and wrong shapes come up in the order of `want`, unexpected ones in name order.
// The last pass can use at() because the first proved every name present.
void verify(const std::map<std::string, const Entry*>& have,
            const std::vector<std::pair<std::string, Shape>>& want, const std::string& file) {
    std::map<std::string, const Shape*> wanted;
    for (const auto& [name, shape] : want) {
        wanted.emplace(name, &shape);
        if (!have.count(name)) throw Error(file + " lacks the array " + name);
    }
    for (const auto& [name, entry] : have)
        if (!wanted.count(name)) throw Error(file + " has an unexpected array " + name);
    for (const auto& [name, shape] : want) {
        const Entry* e = have.at(name);
        if (e->shape != shape)
            throw Error(file + ": array " + name + " has shape " + shape_text(e->shape) + ", expected " +
                        shape_text(shape));
    }
}

void write(const std::string& path, const std::vector<Array>& arrays) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    uint64_t offset = 0;
    for (const auto& a : arrays) {
        // Checked for every array before the file is opened, so a mismatch leaves an existing file
        // at `path` untouched.
        if (a.bytes.size() != element_count(a.shape) * element_size(a.dtype))
            throw Error("array " + a.name + " has " + std::to_string(a.bytes.size()) + " bytes for shape " +
                        shape_text(a.shape));
        // Spans follow each other without gaps: arrays of 24 and 8 bytes get [0, 24] and [24, 32].
        // The bytes must therefore be written in this same order below.
        header[a.name] = {{"dtype", dtype_name(a.dtype)},
                          {"shape", a.shape},
                          {"data_offsets", {offset, offset + a.bytes.size()}}};
        offset += a.bytes.size();
    }
    std::string text = header.dump();
    // Pads with spaces, which JSON allows after the object, so that the data starts at a multiple
    // of 8. A 61-byte header gains 3 spaces; the outer remainder makes it 0 rather than 8 for a
    // 64-byte one. The stored length includes the padding.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Couldn't create " + base_name(path) + ": " + std::strerror(errno));
    unsigned char len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = static_cast<unsigned char>(static_cast<uint64_t>(text.size()) >> (8 * i));
    out.write(reinterpret_cast<const char*>(len), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const auto& a : arrays)
        out.write(reinterpret_cast<const char*>(a.bytes.data()),
                  static_cast<std::streamsize>(a.bytes.size()));
    // A stream stays failed after an error, so this one test also covers the writes above.
    if (!out.flush()) throw Error("Couldn't write " + base_name(path));
}

}  // namespace ml::safetensors
