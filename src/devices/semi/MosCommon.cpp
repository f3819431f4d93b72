/*
 * Linkable forms of the loads' inline step limiter and Meyer capacitances, forwarding unchanged so
 * the results agree.
 */
#include "devices/semi/MosCommon.h"

double mos_LimitVds(double vnew, double vold, uint8_t* limited) { return mos::limitVds(vnew, vold, limited); }

void mos_MeyerCharges(double vgs, double vgd, double vgb, double von, double vdsat, double* capgs, double* capgd,
                      double* capgb, double phi, double cox) {
    // The halves depend on vgs and vgd; vgb is ignored.
    mos::meyerCharges(vgs, vgd, vgb, von, vdsat, capgs, capgd, capgb, phi, cox);
}
