#include "PhotosLibrary.h"

PhotosLibrary& PhotosLibrary::shared() {
    static PhotosLibrary instance;
    return instance;
}

void PhotosLibrary::resetCache() {}
