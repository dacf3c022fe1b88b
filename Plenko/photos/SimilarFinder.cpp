#include "SimilarFinder.h"

#include "Activity.h"

void SimilarFinder::setActivity(Activity* activity) {
    m_activity = activity;
}
