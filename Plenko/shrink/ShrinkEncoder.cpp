#include "ShrinkEncoder.h"

bool ShrinkEncoder::handles(const QString&) const {
    return false;
}
