// The bridge to the photo library. Not available yet in this build: there is no library to
// look items up in, so there is no path-to-asset cache either and resetCache() has nothing to
// empty.
#pragma once

class PhotosLibrary {
  public:
    static PhotosLibrary& shared();

    // Empties the path-to-asset cache.
    void resetCache();

  private:
    PhotosLibrary() = default;
};
