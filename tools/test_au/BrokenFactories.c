/* Factories that fail: written in C, which the component interface must serve. */
#include <stdlib.h>

#include "OrvaneAudioUnit.h"

#define EXPORT __attribute__((visibility("default")))

/* Makes no instance. */
EXPORT OVAUPlugIn* orvaneNullFactory(const AudioComponentDescription* description, const OVAUHostServices* services,
                                     OVAUHost* host)
{
    (void)description;
    (void)services;
    (void)host;
    return NULL;
}

/* Takes the process down, as a component that crashes when it is opened. */
EXPORT OVAUPlugIn* orvaneAbortFactory(const AudioComponentDescription* description, const OVAUHostServices* services,
                                      OVAUHost* host)
{
    (void)description;
    (void)services;
    (void)host;
    abort();
}
