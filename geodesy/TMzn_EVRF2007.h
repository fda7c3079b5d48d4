// The three converters of the map-projection subsystem: Transverse Mercator
// zones on GRS80, Black Sea 1975 <-> EVRF2007 normal heights, and the
// ETRS89-LAEA grid. Each is made for one conversion and dropped after it;
// none holds anything but constants.
#pragma once

namespace krestel {

// Six-degree Transverse Mercator zones (UTM numbering: central meridian
// 6 * zone - 183 degrees, k0 = 0.9996, false easting 500000 m, false
// northing 0) on GRS80, by the classical Gauss-Krueger series: meridian arc in
// powers of e'^2 and cos^2(phi), longitude series to the 7th power.
// Within 3.5 degrees of the central meridian the series agrees with an exact
// Transverse Mercator to better than 1 mm; a forward-inverse round trip
// returns the input to better than 1e-9 degree.
class ConversorUTM {
public:
    ConversorUTM();

    // Latitude `phi` then longitude `lambda`, decimal degrees (east positive)
    // -> `North` then `East`, metres. Returns -1 and writes nothing when phi
    // or lambda lies outside 0..84 degrees (bounds accepted), else 0.
    int MapLatLonToNE(double phi, double lambda, int zone, double& North, double& East) const;

    // `North` then `East`, metres -> latitude `phi` then longitude `lambda`,
    // decimal degrees. Both outputs are always written; returns -1 when
    // either lies outside 0..84 degrees, else 0.
    int MapNEToLatLon(double North, double East, int zone, double& phi, double& lambda) const;

private:
    static double DegToRad(double x);
    static double RadToDeg(double x);
    static double ZoneCentralMeridian(int zone);  // radians
    double MeridianArc(double phi) const;          // metres, phi in radians
    double FootpointLatitude(double sigma) const;  // radians

    double sm_a;
    double inv_f;
    double k0;
    double E0;
    double N0;
    double phi0;
};

// Black Sea 1975 <-> EVRF2007 normal heights: an offset of 0.062 m plus
// inclinations of -0.005" towards the north and 0.008" towards the east about
// the point 46 deg 01' N, 24 deg 49' E. Never rejects an input.
class ConversorEVRF2007 {
public:
    ConversorEVRF2007();

    // ETRS89 latitude `LAT` then longitude `LON`, decimal degrees; heights in
    // metres. Always returns 0 and writes the output.
    int HBlackSeeToHEVRF2007(double LAT, double LON, double hBlackSee, double& hEVRF2007) const;
    int HEVRF2007ToHBlackSee(double LAT, double LON, double hEVRF2007, double& hBlackSee) const;

private:
    double NorthTerm(double LAT) const;            // metres
    double EastTerm(double LAT, double LON) const;  // metres

    double sm_a;
    double inv_f;
    double LATo;
    double LONo;
    double a1;
    double a2;
    double a3;
    double Mo;
    double No;
};

// ETRS89-LAEA: ellipsoidal oblique Lambert azimuthal equal-area through the
// authalic latitude, origin 52 N 10 E, false easting 4321000 m, false
// northing 3210000 m. The ellipsoid comes with each call. The inverse's
// authalic-to-geodetic series stops at e^6: a round trip over Romania returns
// the latitude to better than 1e-8 degree and the longitude to 1e-13 degree.
class ConversorLAEA {
public:
    // Semi-major axis `a` (metres), inverse flattening `nf`; latitude `br`
    // then longitude `l`, radians -> easting `x` then northing `y`, metres.
    // Always returns 0.
    int BLtoXY(double a, double nf, double br, double l, double& x, double& y) const;

    // Easting `x` then northing `y`, metres -> latitude `fi` then longitude
    // `la`, radians. Always returns 0; the grid origin itself gives the
    // projection origin.
    int XYtoBL(double a, double nf, double x, double y, double& fi, double& la) const;
};

}  // namespace krestel
