// The photo library's read-write authorisation: what the library reports and what the
// permission model shows, below both.
#pragma once

// The read-write authorisation of the library, asked afresh on every read.
enum class PhotosAccess { notDetermined, restricted, denied, authorized, limited };

// Whether the authorisation lets the application read and change the library (in full or in
// part).
constexpr bool photosGranted(PhotosAccess access) {
    return access == PhotosAccess::authorized || access == PhotosAccess::limited;
}
