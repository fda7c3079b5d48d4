#include "geodesy/TMzn_EVRF2007.h"

#include <gtest/gtest.h>

#include <cmath>

namespace krestel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr double kA = 6378137.0;
constexpr double kInvF = 298.257222101;

double Rad(double deg) { return deg * kPi / 180.0; }
double Deg(double rad) { return rad * 180.0 / kPi; }

// ---------------------------------------------------------------------------
// Transverse Mercator zones

struct TmCase {
    double lat, lon;  // degrees
    int zone;
    double N, E;  // metres
};

// Expected N and E from PROJ 9.1.1:
//   echo "LON LAT" | proj -f '%.6f' +proj=utm +zone=ZONE +ellps=GRS80
// and `invproj -f '%.12f'` with the same options returns LAT and LON from the
// tabled E and N to within 6e-12 degree, so the rows serve both directions.
// Zone 34 has central meridian 21 E, zone 35 has 27 E; the last rows of each
// zone lie 3.5 and 4 degrees from it.
const TmCase kTmCases[] = {
    {45.75, 21.23, 34, 5066297.107705, 517889.468452},
    {47.06, 21.93, 34, 5212251.345945, 570624.377150},
    {46.77, 23.60, 34, 5182888.336999, 698509.011274},
    {44.32, 23.80, 34, 4911228.823549, 723279.678900},
    {45.00, 20.00, 34, 4983436.768230, 421184.697083},
    {48.50, 24.50, 34, 5377793.111066, 758531.992457},
    {43.50, 25.00, 34, 4824118.387499, 823391.361802},
    {44.43, 26.10, 35, 4920027.661809, 428366.408700},
    {47.16, 27.59, 35, 5223113.418405, 544720.951188},
    {44.18, 28.65, 35, 4893189.016103, 631887.239741},
    {45.16, 29.70, 35, 5004271.353397, 712207.873685},
    {46.00, 30.00, 35, 5098424.079523, 732293.358481},
    {45.65, 23.50, 35, 5061121.291396, 227286.888526},
    {47.80, 23.00, 35, 5301822.476200, 200490.140901},
};

// Measured against PROJ over lat 43.5..48.5 and up to 4 degrees from the
// central meridian (1/8 degree grid): forward at most 0.028 mm in N (0.022 mm
// of it from the meridian arc alone) and 0.015 mm in E; inverse at most
// 8.1e-10 degree in latitude (0.09 mm) and 1.1e-10 degree in longitude.
constexpr double kTmNorthTolM = 0.04e-3;    // metres
constexpr double kTmEastTolM = 0.02e-3;     // metres
constexpr double kTmLatTolDeg = 1.0e-9;     // degrees
constexpr double kTmLonTolDeg = 1.5e-10;    // degrees

TEST(ConversorUTM, ForwardMatchesProj) {
    const ConversorUTM tm;
    for (const TmCase& c : kTmCases) {
        double N = 0.0, E = 0.0;
        ASSERT_EQ(tm.MapLatLonToNE(c.lat, c.lon, c.zone, N, E), 0) << c.lat << " " << c.lon;
        EXPECT_LE(std::fabs(N - c.N), kTmNorthTolM) << "N at " << c.lat << " " << c.lon << " zone " << c.zone;
        EXPECT_LE(std::fabs(E - c.E), kTmEastTolM) << "E at " << c.lat << " " << c.lon << " zone " << c.zone;
    }
}

TEST(ConversorUTM, InverseMatchesProj) {
    const ConversorUTM tm;
    for (const TmCase& c : kTmCases) {
        double phi = 0.0, lambda = 0.0;
        ASSERT_EQ(tm.MapNEToLatLon(c.N, c.E, c.zone, phi, lambda), 0) << c.N << " " << c.E;
        EXPECT_LE(std::fabs(phi - c.lat), kTmLatTolDeg) << "phi at " << c.N << " " << c.E << " zone " << c.zone;
        EXPECT_LE(std::fabs(lambda - c.lon), kTmLonTolDeg) << "lambda at " << c.N << " " << c.E << " zone " << c.zone;
    }
}

TEST(ConversorUTM, ForwardRangeTest) {
    struct Row {
        double phi, lambda;
        int result;
    };
    const Row rows[] = {
        {-0.1, 25.0, -1}, {84.0000001, 25.0, -1}, {45.0, -1.0, -1}, {45.0, 84.5, -1},
        {84.0, 84.0, 0},  {0.0, 0.0, 0},
    };
    const ConversorUTM tm;
    for (const Row& r : rows) {
        double N = -7.0, E = -9.0;
        EXPECT_EQ(tm.MapLatLonToNE(r.phi, r.lambda, 35, N, E), r.result) << r.phi << " " << r.lambda;
        if (r.result == -1) {
            EXPECT_EQ(N, -7.0) << "North written for " << r.phi << " " << r.lambda;
            EXPECT_EQ(E, -9.0) << "East written for " << r.phi << " " << r.lambda;
        } else {
            EXPECT_TRUE(std::isfinite(N) && std::isfinite(E) && N != -7.0 && E != -9.0) << r.phi << " " << r.lambda;
        }
    }
}

TEST(ConversorUTM, CentralMeridianIsExact) {
    const ConversorUTM tm;
    double N = -1.0, E = -1.0;
    ASSERT_EQ(tm.MapLatLonToNE(0.0, 27.0, 35, N, E), 0);
    EXPECT_EQ(N, 0.0);
    EXPECT_EQ(E, 500000.0);
    for (double lat : {43.5, 45.9, 48.5}) {
        ASSERT_EQ(tm.MapLatLonToNE(lat, 21.0, 34, N, E), 0);
        EXPECT_EQ(E, 500000.0) << lat;
    }
}

// Mirror images about a central meridian, and the 24 E meridian seen from
// both neighbouring zones: equal northings, eastings symmetric about 500000.
TEST(ConversorUTM, ForwardSymmetricAboutCentralMeridian) {
    struct Pair {
        double lat;
        int zoneA;
        double lonA;
        int zoneB;
        double lonB;
    };
    const Pair pairs[] = {
        {45.5, 35, 29.25, 35, 24.75},
        {47.0, 34, 22.5, 34, 19.5},
        {44.0, 34, 24.0, 35, 24.0},
        {48.0, 34, 24.0, 35, 24.0},
    };
    // Only the rounding of lambda - lambda0 differs between the two sides.
    const double tol = 1e-8;  // metres
    const ConversorUTM tm;
    for (const Pair& p : pairs) {
        double NA, EA, NB, EB;
        ASSERT_EQ(tm.MapLatLonToNE(p.lat, p.lonA, p.zoneA, NA, EA), 0);
        ASSERT_EQ(tm.MapLatLonToNE(p.lat, p.lonB, p.zoneB, NB, EB), 0);
        EXPECT_LE(std::fabs(NA - NB), tol) << p.lat << " " << p.lonA << "/" << p.lonB;
        EXPECT_LE(std::fabs((EA - 500000.0) + (EB - 500000.0)), tol) << p.lat << " " << p.lonA << "/" << p.lonB;
        EXPECT_GT(std::fabs(EA - 500000.0), 100000.0);  // not trivially symmetric
    }
}

TEST(ConversorUTM, InverseSymmetricAboutCentralMeridian) {
    const ConversorUTM tm;
    const double d = 123456.75;  // exact in binary, so +-D are exact negatives
    for (double north : {4850000.0, 5300000.0}) {
        double phiW, lamW, phiE, lamE;
        ASSERT_EQ(tm.MapNEToLatLon(north, 500000.0 - d, 35, phiW, lamW), 0);
        ASSERT_EQ(tm.MapNEToLatLon(north, 500000.0 + d, 35, phiE, lamE), 0);
        EXPECT_EQ(phiW, phiE) << north;
        EXPECT_LE(std::fabs((lamE - 27.0) + (lamW - 27.0)), 1e-12) << north;
        EXPECT_GT(lamE - 27.0, 1.0) << north;
    }
}

// Zone 1 (central meridian 177 W) on its central meridian: lambda is exactly
// -177, out of range, yet both outputs are written.
TEST(ConversorUTM, InverseOutOfRangeStillWritesOutputs) {
    const ConversorUTM tm;
    double phi = 99.0, lambda = 99.0;
    EXPECT_EQ(tm.MapNEToLatLon(0.0, 500000.0, 1, phi, lambda), -1);
    EXPECT_EQ(lambda, -177.0);
    EXPECT_EQ(phi, 0.0);

    // echo "500000 5000000" | invproj -f '%.15f' +proj=utm +zone=35 +ellps=GRS80
    //   -> latitude 45.153477184434777
    phi = 99.0;
    lambda = 99.0;
    EXPECT_EQ(tm.MapNEToLatLon(5000000.0, 500000.0, 1, phi, lambda), -1);
    EXPECT_EQ(lambda, -177.0);
    EXPECT_LE(std::fabs(phi - 45.153477184434777), kTmLatTolDeg);
}

// On the central meridian the forward gives North = k0 M(phi) and the
// inverse gives the footpoint latitude. Both series are evaluated here in
// long double from their expanded coefficients (e' = second eccentricity),
// which checks every coefficient: the two agree to 1 ulp.
struct ExpandedSeries {
    long double ep, c, alpha;

    ExpandedSeries() {
        const long double f = 1.0L / 298.257222101L;
        const long double e2 = f * (2.0L - f);
        const long double n = f / (2.0L - f);
        ep = e2 / (1.0L - e2);
        c = 6378137.0L / std::sqrt(1.0L - e2);
        alpha = 6378137.0L * (1.0L + n * n / 4.0L) / (1.0L + n);
    }
    long double Poly(const long double (&k)[5]) const {  // sum k[i] ep^(i+1)
        long double sum = 0.0L, p = ep;
        for (long double ki : k) {
            sum += ki * p;
            p *= ep;
        }
        return sum;
    }
    long double Arc(long double phi) const {
        const long double A0 = c * Poly({-3.0L / 4, 45.0L / 64, -175.0L / 256, 11025.0L / 16384, -86625.0L / 131072});
        const long double A2 = c * Poly({0, 15.0L / 32, -175.0L / 384, 3675.0L / 8192, -17325.0L / 32768});
        const long double A4 = c * Poly({0, 0, -1493.0L / 4096, 735.0L / 2048, 0});
        const long double A6 = c * Poly({0, 0, 0, 315.0L / 1024, -3465.0L / 4096});
        const long double c2 = std::cos(phi) * std::cos(phi);
        return alpha * phi + std::sin(phi) * std::cos(phi) * (A0 + c2 * (A2 + c2 * (A4 + c2 * A6)));
    }
    long double Footpoint(long double s) const {
        const long double B0 = Poly({3.0L / 4, -45.0L / 64, 175.0L / 256, -11025.0L / 16384, 1});
        const long double B2 = Poly({0, 21.0L / 32, -1477.0L / 1024, 19413.0L / 8192, -20464271.0L / 983040});
        const long double B4 = Poly({0, 0, 151.0L / 192, -17121.0L / 6144, 4737141.0L / 172032});
        const long double B6 = Poly({0, 0, 0, 1097.0L / 1024, -427277.0L / 35840});
        const long double c2 = std::cos(s) * std::cos(s);
        return s + std::sin(s) * std::cos(s) * (B0 + c2 * (B2 + c2 * (B4 + c2 * B6)));
    }
};

TEST(ConversorUTM, MeridianSeriesMatchExpandedCoefficients) {
    const ExpandedSeries series;
    const ConversorUTM tm;
    for (double lat : {0.5, 30.0, 43.5, 46.0, 48.5, 70.0, 83.5}) {
        double N = 0.0, E = 0.0;
        ASSERT_EQ(tm.MapLatLonToNE(lat, 27.0, 35, N, E), 0);
        const long double arc = 0.9996L * series.Arc(lat * kPiL / 180.0L);
        EXPECT_LE(std::fabs(N - static_cast<double>(arc)), 5e-9) << "North at " << lat;

        double phi = 0.0, lambda = 0.0;
        ASSERT_EQ(tm.MapNEToLatLon(N, 500000.0, 35, phi, lambda), 0);
        const long double phif = series.Footpoint(N / (0.9996L * series.alpha)) * 180.0L / kPiL;
        EXPECT_LE(std::fabs(phi - static_cast<double>(phif)), 1e-13) << "footpoint at " << lat;
    }
}

TEST(ConversorUTM, RoundTripWithinThreeAndAHalfDegrees) {
    // Measured: at most 3.1e-10 degree in latitude, 7.8e-11 in longitude.
    const double tol = 1e-9;  // degrees
    const ConversorUTM tm;
    for (int zone : {34, 35}) {
        const double cm = 6.0 * zone - 183.0;
        for (double lat = 43.5; lat <= 48.5; lat += 0.5) {
            for (double dlon = -3.5; dlon <= 3.5; dlon += 0.5) {
                double N, E, phi, lambda;
                ASSERT_EQ(tm.MapLatLonToNE(lat, cm + dlon, zone, N, E), 0);
                ASSERT_EQ(tm.MapNEToLatLon(N, E, zone, phi, lambda), 0);
                EXPECT_LE(std::fabs(phi - lat), tol) << lat << " " << cm + dlon;
                EXPECT_LE(std::fabs(lambda - (cm + dlon)), tol) << lat << " " << cm + dlon;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Black Sea 1975 <-> EVRF2007

constexpr double kLATo = 46.0 + 1.0 / 60.0;
constexpr double kLONo = 24.0 + 49.0 / 60.0;

TEST(ConversorEVRF2007, ReferencePointIsPureOffset) {
    const ConversorEVRF2007 ev;
    for (double h : {0.0, 123.456, 2544.0}) {
        double hE = 0.0;
        ASSERT_EQ(ev.HBlackSeeToHEVRF2007(kLATo, kLONo, h, hE), 0);
        EXPECT_EQ(hE, h + 0.062) << h;
    }
}

TEST(ConversorEVRF2007, InclinationSigns) {
    struct Row {
        double lat, lon;
        int sign;  // of hEVRF2007 - hBlackSee - 0.062
    };
    // a2 < 0: lower to the north; a3 > 0: higher to the east.
    const Row rows[] = {
        {47.5, kLONo, -1}, {44.0, kLONo, +1}, {kLATo, 28.5, +1}, {kLATo, 21.0, -1},
    };
    const ConversorEVRF2007 ev;
    for (const Row& r : rows) {
        double hE = 0.0;
        ASSERT_EQ(ev.HBlackSeeToHEVRF2007(r.lat, r.lon, 0.0, hE), 0);
        const double slope = hE - 0.062;
        EXPECT_GT(slope * r.sign, 1e-4) << r.lat << " " << r.lon;
    }
}

TEST(ConversorEVRF2007, MatchesHandComputation) {
    // 44.5 N 28.1 E, Black Sea height 100 m, in long double:
    // M, N the radii of curvature at 46 01' N on GRS80,
    // rho = pi/648000 rad per arc-second,
    // dh = 0.062 - 0.005 rho M dLat + 0.008 rho N cos(lat) dLon, dLat/dLon in rad.
    const long double f = 1.0L / 298.257222101L;
    const long double e2 = f * (2.0L - f);
    const long double s0 = std::sin((46.0L + 1.0L / 60.0L) * kPiL / 180.0L);
    const long double w2 = 1.0L - e2 * s0 * s0;
    const long double M = 6378137.0L * (1.0L - e2) / (w2 * std::sqrt(w2));
    const long double N = 6378137.0L / std::sqrt(w2);
    const long double rho = kPiL / 648000.0L;
    const long double dLat = (44.5L - (46.0L + 1.0L / 60.0L)) * kPiL / 180.0L;
    const long double dLon = (28.1L - (24.0L + 49.0L / 60.0L)) * kPiL / 180.0L;
    const long double dh = 0.062L - 0.005L * rho * M * dLat + 0.008L * rho * N * std::cos(44.5L * kPiL / 180.0L) * dLon;
    const double expected = static_cast<double>(100.0L + dh);

    const ConversorEVRF2007 ev;
    double hE = 0.0, hB = 0.0;
    ASSERT_EQ(ev.HBlackSeeToHEVRF2007(44.5, 28.1, 100.0, hE), 0);
    EXPECT_LE(std::fabs(hE - expected), 1e-9) << hE << " vs " << expected;
    ASSERT_EQ(ev.HEVRF2007ToHBlackSee(44.5, 28.1, expected, hB), 0);
    EXPECT_LE(std::fabs(hB - 100.0), 1e-9) << hB;
}

TEST(ConversorEVRF2007, RoundTripReturnsHeight) {
    const double pts[][3] = {{43.7, 22.4, 35.125}, {48.2, 29.6, 812.5}, {45.6, 25.0, 2544.4}, {46.9, 20.3, -3.2}};
    const ConversorEVRF2007 ev;
    for (const auto& p : pts) {
        double hE = 0.0, hB = 0.0;
        ASSERT_EQ(ev.HBlackSeeToHEVRF2007(p[0], p[1], p[2], hE), 0);
        ASSERT_EQ(ev.HEVRF2007ToHBlackSee(p[0], p[1], hE, hB), 0);
        EXPECT_LE(std::fabs(hB - p[2]), 1e-12) << p[0] << " " << p[1] << " " << p[2];
    }
}

// ---------------------------------------------------------------------------
// ETRS89-LAEA

struct LaeaCase {
    double lat, lon;        // degrees
    double x, y;            // metres, forward of (lat, lon)
    double invLat, invLon;  // degrees, PROJ's inverse of the tabled (x, y)
};

// x, y:  echo "LAT LON" | cs2cs -f '%.6f' EPSG:4258 EPSG:3035   (prints y x)
// inv:   echo "X Y" | invproj -f '%.15f' +proj=laea +lat_0=52 +lon_0=10
//                     +x_0=4321000 +y_0=3210000 +ellps=GRS80     (prints lon lat)
// PROJ's inverse stops its latitude series at e^6 too, hence invLat sits
// about 5e-9 degree from lat.
const LaeaCase kLaeaCases[] = {
    {45.75, 21.23, 5192235.753049, 2581139.235053, 45.749999995594990, 21.229999999994646},
    {47.06, 21.93, 5223610.169228, 2733589.470743, 47.059999996038911, 21.930000000005034},
    {46.77, 23.60, 5354115.621327, 2723597.405003, 46.769999995947721, 23.599999999996253},
    {44.32, 23.80, 5417082.089964, 2458116.426812, 44.319999995057245, 23.800000000000033},
    {44.43, 26.10, 5594288.078836, 2506670.896358, 44.429999995097170, 26.100000000001533},
    {47.16, 27.59, 5641546.374192, 2829745.381985, 47.159999996075776, 27.590000000005830},
    {44.18, 28.65, 5797988.143718, 2526586.567174, 44.179999994998717, 28.649999999996940},
    {45.16, 29.70, 5851965.889502, 2653801.036993, 45.159999995377035, 29.700000000004692},
    {48.20, 26.50, 5536425.007374, 2924092.080002, 48.199999996399626, 26.499999999997861},
};

// Measured against PROJ on a 1/8 degree grid over lat 43.5..48.5, lon 20..30:
// forward at most 8.4e-9 m, inverse at most 2.1e-14 degree. The forward
// tolerance covers the 6-decimal rounding of the table.
constexpr double kLaeaForwardTolM = 1e-6;   // metres
constexpr double kLaeaInverseTolDeg = 1e-13;  // degrees

TEST(ConversorLAEA, ForwardMatchesProj) {
    const ConversorLAEA laea;
    for (const LaeaCase& c : kLaeaCases) {
        double x = 0.0, y = 0.0;
        ASSERT_EQ(laea.BLtoXY(kA, kInvF, Rad(c.lat), Rad(c.lon), x, y), 0);
        EXPECT_LE(std::fabs(x - c.x), kLaeaForwardTolM) << "x at " << c.lat << " " << c.lon;
        EXPECT_LE(std::fabs(y - c.y), kLaeaForwardTolM) << "y at " << c.lat << " " << c.lon;
    }
}

TEST(ConversorLAEA, InverseMatchesProj) {
    const ConversorLAEA laea;
    for (const LaeaCase& c : kLaeaCases) {
        double fi = 0.0, la = 0.0;
        ASSERT_EQ(laea.XYtoBL(kA, kInvF, c.x, c.y, fi, la), 0);
        EXPECT_LE(std::fabs(Deg(fi) - c.invLat), kLaeaInverseTolDeg) << "lat at " << c.x << " " << c.y;
        EXPECT_LE(std::fabs(Deg(la) - c.invLon), kLaeaInverseTolDeg) << "lon at " << c.x << " " << c.y;
    }
}

// EPSG Guidance Note 7-2, ETRS89-LAEA worked example.
TEST(ConversorLAEA, EpsgGuidanceNoteExample) {
    const ConversorLAEA laea;
    double x = 0.0, y = 0.0;
    ASSERT_EQ(laea.BLtoXY(kA, kInvF, Rad(50.0), Rad(5.0), x, y), 0);
    EXPECT_LE(std::fabs(x - 3962799.45), 0.005) << x;
    EXPECT_LE(std::fabs(y - 2999718.85), 0.005) << y;
}

// The doubles nearest 52 and 10 degrees in radians.
const double kPhi0 = static_cast<double>(52.0L * kPiL / 180.0L);
const double kLambda0 = static_cast<double>(10.0L * kPiL / 180.0L);

TEST(ConversorLAEA, OriginAndMeridianOfOriginAreExact) {
    const ConversorLAEA laea;
    double x = 0.0, y = 0.0;
    ASSERT_EQ(laea.BLtoXY(kA, kInvF, kPhi0, kLambda0, x, y), 0);
    EXPECT_EQ(x, 4321000.0);
    EXPECT_EQ(y, 3210000.0);

    for (double lat : {44.0, 48.0, 56.0}) {
        ASSERT_EQ(laea.BLtoXY(kA, kInvF, Rad(lat), kLambda0, x, y), 0);
        EXPECT_EQ(x, 4321000.0) << lat;
        EXPECT_EQ(y > 3210000.0, lat > 52.0) << lat << " y " << y;
    }
    // East and west of the origin's meridian.
    ASSERT_EQ(laea.BLtoXY(kA, kInvF, kPhi0, Rad(9.0), x, y), 0);
    EXPECT_LT(x, 4321000.0);
    ASSERT_EQ(laea.BLtoXY(kA, kInvF, kPhi0, Rad(11.0), x, y), 0);
    EXPECT_GT(x, 4321000.0);

    // Inverse on the meridian: the longitude comes back exactly.
    double fi = 0.0, la = 0.0;
    ASSERT_EQ(laea.XYtoBL(kA, kInvF, 4321000.0, 2500000.0, fi, la), 0);
    EXPECT_EQ(la, kLambda0);
    EXPECT_LT(fi, kPhi0);
}

TEST(ConversorLAEA, InverseAtGridOriginGivesProjectionOrigin) {
    const ConversorLAEA laea;
    double fi = 0.0, la = 0.0;
    ASSERT_EQ(laea.XYtoBL(kA, kInvF, 4321000.0, 3210000.0, fi, la), 0);
    EXPECT_EQ(fi, kPhi0);
    EXPECT_EQ(la, kLambda0);
}

TEST(ConversorLAEA, RoundTripOverRomania) {
    // Measured: at most 5.3e-9 degree in latitude (the e^6 series), 2.9e-14
    // degree in longitude.
    const double tolLat = 1e-8;    // degrees
    const double tolLon = 1e-13;   // degrees
    const ConversorLAEA laea;
    for (double lat = 43.5; lat <= 48.5; lat += 0.5) {
        for (double lon = 20.0; lon <= 30.0; lon += 0.5) {
            double x, y, fi, la;
            ASSERT_EQ(laea.BLtoXY(kA, kInvF, Rad(lat), Rad(lon), x, y), 0);
            ASSERT_EQ(laea.XYtoBL(kA, kInvF, x, y, fi, la), 0);
            EXPECT_LE(std::fabs(Deg(fi) - lat), tolLat) << lat << " " << lon;
            EXPECT_LE(std::fabs(Deg(la) - lon), tolLon) << lat << " " << lon;
        }
    }
}

}  // namespace
}  // namespace krestel
