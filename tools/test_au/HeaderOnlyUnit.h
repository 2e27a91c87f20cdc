/*
 * The header-only test component: a stereo effect written in C from OrvaneAudioUnit.h alone.
 * Parameter 0 is its gain (0 to 2), parameter 1 chooses where it renders (below 0.5: in the
 * buffers the host lends its input in; 0.5 and above: in buffers of its own), parameter 2 has a
 * name that is not ASCII. Its view, a child window on the connection the host gives it, counts
 * the Expose and button events it reads there.
 */
#ifndef ORVANE_HEADER_ONLY_UNIT_H
#define ORVANE_HEADER_ONLY_UNIT_H

#include "OrvaneAudioUnit.h"

/* Read only, Global scope: an HeaderOnlyReport. */
#define kHeaderOnlyProperty_Report 0x7E570201u

/* The name of parameter 2, UTF-8. */
#define kHeaderOnlyThirdParameterName "H\xC3\xB6he \xC2\xB5s"

typedef struct HeaderOnlyReport {
    uint32_t rendersInHostBuffers; /* renders whose output stayed in the buffers the host lent */
    uint32_t rendersInOwnBuffers;  /* renders whose output went to the unit's own buffers */
    uint32_t viewsMade;
    uint32_t viewsDisposed;
    uint32_t exposes;      /* Expose events the open views read */
    uint32_t buttons;      /* ButtonPress and ButtonRelease events the open views read */
    unsigned long window;  /* the open view's window, 0 when none */
} HeaderOnlyReport;

#define kHeaderOnlyViewWidth 240u
#define kHeaderOnlyViewHeight 120u

#endif /* ORVANE_HEADER_ONLY_UNIT_H */
