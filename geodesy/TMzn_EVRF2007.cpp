/*
 * Converts latitude and longitude to and from Transverse Mercator zones and an equal-area grid,
 * and normal heights between two vertical datums, all in closed form without iteration. Both
 * projections first fetch the constants of their ellipsoid through DerivedForEllipsoid, then
 * evaluate series or spherical formulas with them. The Transverse Mercator forward adds powers of
 * the scaled longitude difference to a meridian arc; its inverse turns the northing into a
 * footpoint latitude and corrects from there. The height converter adds an offset and two tilts
 * about a reference point, and its inverse subtracts the same terms.
 */
#include "geodesy/TMzn_EVRF2007.h"

#include <array>
#include <cmath>

#include "geodesy/Conventions.h"

namespace krestel {

namespace {

// Shape of the ellipsoid, derived afresh from (sm_a, inv_f) in every call.
struct Shape {
    double e2;     // first eccentricity squared
    double ep2;    // second eccentricity squared, e'^2
    double c;      // polar radius of curvature
    double alpha;  // rectifying radius, series cut after n^2
};

Shape ComputeShape(double sm_a, double inv_f) {
    const double f = 1.0 / inv_f;
    // Third flattening, (a - b) / (a + b), about 0.00168 for GRS80. The first term dropped from
    // alpha is n^4 / 64, about 1e-13 of the radius, so less than a micrometre.
    const double n = f / (2.0 - f);
    Shape s;
    s.e2 = 2.0 * f - f * f;
    s.ep2 = s.e2 / (1.0 - s.e2);
    s.c = sm_a / std::sqrt(1.0 - s.e2);
    s.alpha = sm_a * (1.0 + n * n / 4.0) / (1.0 + n);
    return s;
}

// Coefficients of the meridian arc (A) and of the footpoint latitude (B),
// in the nested forms: fewer roundings than the expanded rationals.
struct Series {
    // Kept beside the coefficients so that one lookup yields both, for the same ellipsoid.
    Shape s;
    double A0, A2, A4, A6;
    double B0, B2, B4, B6;
};

// The A coefficients carry the factor c and are in metres; the B coefficients are pure numbers
// that correct an angle in radians. In both sets the leading power of e'^2 grows with the index,
// so the higher terms fade quickly.
Series ComputeSeries(double sm_a, double inv_f) {
    Series k;
    k.s = ComputeShape(sm_a, inv_f);
    const double ep = k.s.ep2;
    const double c = k.s.c;
    k.A0 = c * ep / 4.0 *
           (-3.0 + ep / 16.0 * (45.0 + ep / 4.0 * (-175.0 + ep / 64.0 * (11025.0 - 86625.0 * ep / 8.0))));
    k.A2 = c * (ep * ep) / 32.0 * (15.0 + ep * (-175.0 / 12.0 + ep / 256.0 * (3675.0 - 17325.0 * ep / 4.0)));
    k.A4 = c * (ep * ep * ep) * (735.0 * ep - 746.5) / 2048.0;
    k.A6 = c * (ep * ep * ep * ep) * (315.0 - 3465.0 * ep / 4.0) / 1024.0;
    k.B0 = ep / 4.0 * (3.0 + ep / 16.0 * (-45.0 + ep / 4.0 * (175.0 + ep / 64.0 * (16384.0 * ep - 11025.0))));
    k.B2 = (ep * ep) / 32.0 * (21.0 + ep / 32.0 * (-1477.0 + ep / 8.0 * (19413.0 - 20464271.0 * ep / 120.0)));
    k.B4 = (ep * ep * ep) / 192.0 * (151.0 + ep / 32.0 * (4737141.0 * ep / 28.0 - 17121.0));
    k.B6 = (ep * ep * ep * ep) / 1024.0 * (1097.0 - 427277.0 * ep / 35.0);
    return k;
}

const Series& SeriesOf(double sm_a, double inv_f) {
    return DerivedForEllipsoid<Series, ComputeSeries>(sm_a, inv_f);
}

const Shape& ShapeOf(double sm_a, double inv_f) { return SeriesOf(sm_a, inv_f).s; }

}  // namespace

// ---------------------------------------------------------------------------
// ConversorUTM

ConversorUTM::ConversorUTM()
    : sm_a(GRS80SemiMajorAxis),
      inv_f(GRS80InverseFlattening),
      k0(0.9996),
      E0(500000.0),
      N0(0.0),
      phi0(0.0) {}

double ConversorUTM::DegToRad(double x) { return x / 180.0 * Pi; }

double ConversorUTM::RadToDeg(double x) { return x / Pi * 180.0; }

double ConversorUTM::ZoneCentralMeridian(int zone) {
    // Zone 34 gives 6 * 34 - 183 = 21 degrees and zone 35 gives 27, returned in radians.
    return DegToRad(6.0 * zone - 183.0);
}

// Distance from the equator along the ellipsoid's meridian: a linear part alpha * phi plus a
// periodic part. The sines of multiple angles are folded into sin * cos times a polynomial in
// cos^2, so one sine and one cosine are enough. Zero latitude gives exactly zero.
double ConversorUTM::MeridianArc(double phi) const {
    const Series& k = SeriesOf(sm_a, inv_f);
    const double A0 = k.A0, A2 = k.A2, A4 = k.A4, A6 = k.A6;
    const double cosphi = std::cos(phi);
    const double cos2 = cosphi * cosphi;
    const double cos4 = cos2 * cos2;
    const double cos6 = cos4 * cos2;
    return k.s.alpha * phi + std::sin(phi) * cosphi * (A0 + A2 * cos2 + A4 * cos4 + A6 * cos6);
}

// Undoes MeridianArc by a second series instead of iterating. Here `sigma` is the arc length
// divided by alpha, an angle in radians, and the result is the latitude whose arc has that length.
double ConversorUTM::FootpointLatitude(double sigma) const {
    const Series& k = SeriesOf(sm_a, inv_f);
    const double B0 = k.B0, B2 = k.B2, B4 = k.B4, B6 = k.B6;

    const double cossigma = std::cos(sigma);
    const double cos2 = cossigma * cossigma;
    const double cos4 = cos2 * cos2;
    const double cos6 = cos4 * cos2;
    return sigma + std::sin(sigma) * cossigma * (B0 + B2 * cos2 + B4 * cos4 + B6 * cos6);
}

int ConversorUTM::MapLatLonToNE(double phi, double lambda, int zone, double& North, double& East) const {
    const double lambda0 = ZoneCentralMeridian(zone);
    // The longitude is held to the latitude's range, not to +-180.
    if (phi < 0.0 || phi > 84.0 || lambda < 0.0 || lambda > 84.0) {
        return -1;
    }
    // MeridianArc looks up the same (sm_a, inv_f) pair again, so the arc and the radii below
    // belong to one ellipsoid.
    const Shape& s = ShapeOf(sm_a, inv_f);
    const double phir = DegToRad(phi);
    const double lambdar = DegToRad(lambda);
    const double sinphi = std::sin(phir);
    const double cosphi = std::cos(phir);

    // The longitude difference is shrunk by the cosine of the latitude, which keeps the series
    // variable small: one degree off the meridian at latitude 45 gives 0.01745 * 0.7071 = 0.0123.
    const double l = cosphi * (lambdar - lambda0);
    const double t = sinphi / cosphi;
    const double eta2 = s.ep2 * (cosphi * cosphi);
    // Radius of curvature in the prime vertical, already multiplied by k0.
    const double kN = k0 * sm_a / std::sqrt(1.0 - s.e2 * (sinphi * sinphi));

    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double t6 = t4 * t2;
    const double l2 = l * l;
    const double l4 = l2 * l2;
    const double l6 = l4 * l2;

    const double C3 = (1.0 - t2 + eta2) / 6.0;
    const double C5 = (5.0 - 18.0 * t2 + t4 + (14.0 - 58.0 * t2) * eta2) / 120.0;
    const double C7 = (61.0 - 479.0 * t2 + 179.0 * t4 - t6) / 5040.0;
    const double C4 = (5.0 - t2 + 9.0 * eta2 + 4.0 * (eta2 * eta2)) / 12.0;
    const double C6 = (61.0 - 58.0 * t2 + t4 + (270.0 - 330.0 * t2) * eta2) / 360.0;

    // East holds odd powers of l and North even ones: two points mirrored about the central
    // meridian share a North, and their Easts lie equally far on either side of E0.
    East = E0 + kN * l * (1.0 + C3 * l2 + C5 * l4 + C7 * l6);
    // The arc to phi0 moves the origin of the northings; with phi0 = 0 it is zero and North counts
    // from the equator.
    North = N0 + k0 * MeridianArc(phir) - k0 * MeridianArc(phi0) + (kN * t / 2.0) * l2 * (1.0 + C4 * l2 + C6 * l4);
    return 0;
}

// Works backwards from the footpoint, the point of the central meridian with the same northing.
// All the radii and coefficients are taken at that latitude, not at the latitude sought.
int ConversorUTM::MapNEToLatLon(double North, double East, int zone, double& phi, double& lambda) const {
    const double lambda0 = ZoneCentralMeridian(zone);
    const Shape& s = ShapeOf(sm_a, inv_f);
    // Scale and origin are removed first, so sigma is the true arc length over alpha, as
    // FootpointLatitude expects.
    const double sigma = (North - N0 + k0 * MeridianArc(phi0)) / (k0 * s.alpha);
    const double phif = FootpointLatitude(sigma);
    const double sinphif = std::sin(phif);
    const double cosphif = std::cos(phif);

    const double kN = k0 * sm_a / std::sqrt(1.0 - s.e2 * (sinphif * sinphif));
    const double D = (East - E0) / kN;
    const double t = sinphif / cosphif;
    const double eta2 = s.ep2 * (cosphif * cosphif);

    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double t6 = t4 * t2;
    const double D2 = D * D;
    const double D4 = D2 * D2;
    const double D6 = D4 * D2;

    // Q2 has the opposite sign to t, so north of the equator the correction pulls the latitude
    // below the footpoint as the point moves away from the central meridian.
    const double Q2 = -t * (1.0 + eta2) / 2.0;
    const double Q4 = -(5.0 + 3.0 * t2 + (1.0 - 9.0 * t2) * eta2 - 4.0 * (eta2 * eta2)) / 12.0;
    const double Q6 = (61.0 + 90.0 * t2 + 45.0 * t4 + (46.0 - 252.0 * t2 - 90.0 * t4) * eta2) / 360.0;
    const double R3 = -(1.0 + 2.0 * t2 + eta2) / 6.0;
    const double R5 = (5.0 + 28.0 * t2 + 24.0 * t4 + (6.0 + 8.0 * t2) * eta2) / 120.0;
    const double R7 = -(61.0 + 662.0 * t2 + 1320.0 * t4 + 720.0 * t6) / 5040.0;

    const double phir = phif + Q2 * D2 * (1.0 + Q4 * D2 + Q6 * D4);
    // Dividing by the cosine turns the scaled distance back into a longitude difference, the
    // reverse of the factor in l.
    const double lambdar = lambda0 + D * (1.0 + R3 * D2 + R5 * D4 + R7 * D6) / cosphif;

    // Written before the range test: the caller reports the rejected point.
    phi = RadToDeg(phir);
    lambda = RadToDeg(lambdar);
    if (phi < 0.0 || phi > 84.0 || lambda < 0.0 || lambda > 84.0) {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// ConversorEVRF2007

ConversorEVRF2007::ConversorEVRF2007()
    : sm_a(GRS80SemiMajorAxis),
      inv_f(GRS80InverseFlattening),
      LATo(2761.0 / 60.0),  // 46 deg 01'
      LONo(1489.0 / 60.0),  // 24 deg 49'
      a1(0.062),
      a2(-0.005),
      a3(0.008) {
    // The radii depend on constants alone: derived once, then copied.
    static const std::array<double, 2> radii = [this] {
        // Runs for the first object constructed only, and reads sm_a, inv_f and LATo, which the
        // initialiser list has already set. If these came to differ between objects, later ones
        // would still receive the first one's radii.
        const double f = 1.0 / inv_f;
        const double b = (1.0 - f) * sm_a;
        const double e = std::sqrt((sm_a * sm_a - b * b) / (sm_a * sm_a));
        const double e2 = e * e;
        const double sinLATo = std::sin(LATo * Pi / 180.0);
        const double W = std::sqrt(1.0 - e2 * (sinLATo * sinLATo));
        // Radii of curvature at LATo: along the meridian first, then in the prime vertical.
        return std::array<double, 2>{(1.0 - e2) * sm_a / (W * W * W), sm_a / W};
    }();
    Mo = radii[0];
    No = radii[1];
}

// Inclination in arc-seconds times the north distance along the meridian.
double ConversorEVRF2007::NorthTerm(double LAT) const {
    // The first four factors turn arc-seconds into radians, the rest turn degrees into metres. One
    // degree north of LATo is about 111.15 km, which gives -2.7 mm.
    return a2 / 3600.0 * Pi / 180.0 * Mo * (LAT - LATo) * Pi / 180.0;
}

// Inclination times the east distance along the point's own parallel.
double ConversorEVRF2007::EastTerm(double LAT, double LON) const {
    // The parallel shrinks with the cosine of the point's latitude, while No stays the radius at
    // LATo. One degree east at LATo is about 77.4 km, which gives 3.0 mm.
    return a3 / 3600.0 * Pi / 180.0 * No * std::cos(LAT * Pi / 180.0) * (LON - LONo) * Pi / 180.0;
}

int ConversorEVRF2007::HBlackSeeToHEVRF2007(double LAT, double LON, double hBlackSee, double& hEVRF2007) const {
    // At the reference point both tilts vanish and only a1 remains: 100 m becomes 100.062 m.
    hEVRF2007 = hBlackSee + (a1 + NorthTerm(LAT) + EastTerm(LAT, LON));
    return 0;
}

int ConversorEVRF2007::HEVRF2007ToHBlackSee(double LAT, double LON, double hEVRF2007, double& hBlackSee) const {
    // The terms depend on position alone, not on height, so subtracting them inverts the forward
    // step directly.
    hBlackSee = hEVRF2007 - a1 - NorthTerm(LAT) - EastTerm(LAT, LON);
    return 0;
}

// ---------------------------------------------------------------------------
// ConversorLAEA

namespace {

constexpr double LAEA_phi0 = 0.9075712110370514;     // 52 N
constexpr double LAEA_lambda0 = 0.17453292519943295;  // 10 E
constexpr double LAEA_FE = 4321000.0;
constexpr double LAEA_FN = 3210000.0;

// Constants of the oblique aspect for one ellipsoid.
struct LaeaConstants {
    double e2;
    double qp;     // q at the pole
    double beta1;  // authalic latitude of the origin
    double Rq;     // radius of the authalic sphere
    double D;      // scales the authalic sphere to true scale at the origin
};

// q of the authalic latitude, for sinphi.
double AuthalicQ(double e2, double e, double sinphi) {
    // Odd in sinphi, so southern latitudes give negative values. Needs e > 0, because the
    // logarithm is divided by 2e.
    return (1.0 - e2) *
           (sinphi / (1.0 - e2 * (sinphi * sinphi)) - (1.0 / (2.0 * e)) * std::log((1.0 - e * sinphi) / (1.0 + e * sinphi)));
}

LaeaConstants ComputeLaeaConstants(double a, double nf) {
    const double f = 1.0 / nf;
    LaeaConstants k;
    k.e2 = 2.0 * f - f * f;
    const double e = std::sqrt(k.e2);
    // AuthalicQ written out for sinphi = 1; dividing by it keeps q / qp within -1..1, as an
    // arcsine requires.
    k.qp = (1.0 - k.e2) * (1.0 / (1.0 - k.e2) - (1.0 / (2.0 * e)) * std::log((1.0 - e) / (1.0 + e)));
    const double sinphi0 = std::sin(LAEA_phi0);
    k.beta1 = ArcSin(AuthalicQ(k.e2, e, sinphi0) / k.qp);
    // The sphere of this radius has the same surface area as the ellipsoid.
    k.Rq = a * std::sqrt(k.qp / 2.0);
    k.D = a * std::cos(LAEA_phi0) / (std::sqrt(1.0 - k.e2 * (sinphi0 * sinphi0)) * k.Rq * std::cos(k.beta1));
    return k;
}

const LaeaConstants& LaeaConstantsOf(double a, double nf) {
    return DerivedForEllipsoid<LaeaConstants, ComputeLaeaConstants>(a, nf);
}

}  // namespace

int ConversorLAEA::BLtoXY(double a, double nf, double br, double l, double& x, double& y) const {
    const LaeaConstants& k = LaeaConstantsOf(a, nf);
    const double e = std::sqrt(k.e2);
    const double beta = ArcSin(AuthalicQ(k.e2, e, std::sin(br)) / k.qp);
    const double sinbeta1 = std::sin(k.beta1);
    const double cosbeta1 = std::cos(k.beta1);
    const double sinbeta = std::sin(beta);
    const double cosbeta = std::cos(beta);
    const double dl = l - LAEA_lambda0;

    // At the origin the root's denominator is 2, so B equals Rq; it falls to 0 only at the point
    // of the sphere opposite the origin.
    const double B = k.Rq * std::sqrt(2.0 / (1.0 + sinbeta1 * sinbeta + cosbeta1 * cosbeta * std::cos(dl)));
    // Easting is multiplied by D and northing divided by it, so the stretch cancels in the product
    // and areas are kept.
    x = LAEA_FE + B * k.D * cosbeta * std::sin(dl);
    y = LAEA_FN + (B / k.D) * (cosbeta1 * sinbeta - sinbeta1 * cosbeta * std::cos(dl));
    return 0;
}

int ConversorLAEA::XYtoBL(double a, double nf, double x, double y, double& fi, double& la) const {
    const double X = x - LAEA_FE;
    const double Y = y - LAEA_FN;
    const LaeaConstants& k = LaeaConstantsOf(a, nf);
    const double D = k.D;
    // Takes the D stretch back out, leaving the straight-line distance on the plane of the sphere.
    const double rho = std::sqrt((X / D) * (X / D) + (D * Y) * (D * Y));
    // Only the grid origin gives rho = 0; its direction is undefined there.
    if (rho == 0.0) {
        fi = LAEA_phi0;
        la = LAEA_lambda0;
        return 0;
    }
    const double sinbeta1 = std::sin(k.beta1);
    const double cosbeta1 = std::cos(k.beta1);
    // Angular distance from the origin on the authalic sphere.
    const double ce = 2.0 * ArcSin(rho / (2.0 * k.Rq));
    const double since = std::sin(ce);
    const double cosce = std::cos(ce);
    // Authalic latitude of the point; the division by rho is why the origin is handled earlier.
    const double betap = ArcSin(cosce * sinbeta1 + D * Y * since * cosbeta1 / rho);

    const double e2 = k.e2;
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    // Series from authalic to geodetic latitude, with no iteration.
    fi = betap + (e2 / 3.0 + 31.0 * e4 / 180.0 + 517.0 * e6 / 5040.0) * std::sin(2.0 * betap) +
         (23.0 * e4 / 360.0 + 251.0 * e6 / 3780.0) * std::sin(4.0 * betap) + (761.0 * e6 / 45360.0) * std::sin(6.0 * betap);
    // One-argument arctangent: the result stays within 90 degrees of lambda0.
    la = LAEA_lambda0 + std::atan(X * since / (D * rho * cosbeta1 * cosce - D * D * Y * sinbeta1 * since));
    return 0;
}

}  // namespace krestel
