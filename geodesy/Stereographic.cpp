// Oblique stereographic projection (EPSG method 9809): the ellipsoid is mapped
// conformally onto the Gaussian sphere, which is projected stereographically
// from the antipode of the origin.
#include "geodesy/Stereographic.h"

#include <cmath>

#include "geodesy/Conventions.h"

namespace krestel {

namespace {

constexpr double phi0 = 0.8028514559173916;     // 46 degrees
constexpr double lambda0 = 0.4363323129985824;  // 25 degrees
constexpr double k0 = 0.99975;
constexpr double FE = 500000.0;
constexpr double FN = 500000.0;
constexpr double iterationTolerance = 1e-6;  // arc-seconds
constexpr int maxIterations = 50;

// The Gaussian conformal sphere of an ellipsoid for the fixed origin.
struct ConformalSphere {
    double a = 0.0;
    double invf = 0.0;
    double e = 0.0;     // first eccentricity
    double e2 = 0.0;    // e^2
    double R = 0.0;     // radius of the conformal sphere
    double n = 0.0;
    double c = 0.0;
    double chi0 = 0.0;  // conformal latitude of the origin
    double sinChi0 = 0.0, cosChi0 = 0.0;
    double g = 0.0, h = 0.0;  // of the inverse

    ConformalSphere(double a_, double invf_) : a(a_), invf(invf_)
    {
        const double f = 1.0 / invf;
        const double b = a * (1.0 - f);
        e = std::sqrt((a * a - b * b) / (a * a));
        e2 = e * e;
        const double sinPhi0 = std::sin(phi0);
        const double cosPhi0 = std::cos(phi0);
        const double W0 = std::sqrt(1.0 - e2 * sinPhi0 * sinPhi0);
        const double rho0 = a * (1.0 - e2) / (W0 * W0 * W0);
        const double nu0 = a / W0;
        R = std::sqrt(rho0 * nu0);
        n = std::sqrt(1.0 + e2 * (cosPhi0 * cosPhi0 * cosPhi0 * cosPhi0) / (1.0 - e2));
        const double S1 = (1.0 + sinPhi0) / (1.0 - sinPhi0);
        const double S2 = (1.0 - e * sinPhi0) / (1.0 + e * sinPhi0);
        const double w1 = Power(S1 * Power(S2, e), n);
        const double s1 = (w1 - 1.0) / (w1 + 1.0);
        c = (n + sinPhi0) * (1.0 - s1) / ((n - sinPhi0) * (1.0 + s1));
        const double w2 = c * w1;
        chi0 = ArcSin((w2 - 1.0) / (w2 + 1.0));
        sinChi0 = std::sin(chi0);
        cosChi0 = std::cos(chi0);
        g = 2.0 * R * k0 * Tan(Pi / 4.0 - chi0 / 2.0);
        h = 4.0 * R * k0 * Tan(chi0) + g;
    }
};

ConformalSphere MakeSphere(double a, double invf)
{
    return ConformalSphere(a, invf);
}

const ConformalSphere& SphereOf(double a, double invf)
{
    return DerivedForEllipsoid<ConformalSphere, MakeSphere>(a, invf);
}

}  // namespace

void GeoToStereo(double a, double invf, double phi, double lambda,
                 double& northing, double& easting)
{
    const ConformalSphere& s = SphereOf(a, invf);
    const double sinPhi = std::sin(phi);
    const double Sa = (1.0 + sinPhi) / (1.0 - sinPhi);
    const double Sb = (1.0 - s.e * sinPhi) / (1.0 + s.e * sinPhi);
    const double w = s.c * Power(Sa * Power(Sb, s.e), s.n);
    const double chi = ArcSin((w - 1.0) / (w + 1.0));

    const double Lambda = s.n * (lambda - lambda0) + lambda0;
    const double dLambda = Lambda - lambda0;

    const double sinChi = std::sin(chi), cosChi = std::cos(chi);
    const double sinChi0 = s.sinChi0, cosChi0 = s.cosChi0;
    const double cosDLambda = std::cos(dLambda);
    const double B = 1.0 + sinChi * sinChi0 + cosChi * cosChi0 * cosDLambda;

    easting = FE + 2.0 * s.R * k0 * cosChi * std::sin(dLambda) / B;
    northing = FN + 2.0 * s.R * k0 * (sinChi * cosChi0 - cosChi * sinChi0 * cosDLambda) / B;
}

namespace {

// Geodetic latitude whose isometric latitude is `psi`: Newton steps from the
// spherical value, stopped when a step changes the latitude by no more than
// the tolerance, or after the last allowed step.
double LatitudeFromIsometric(const ConformalSphere& s, double psi)
{
    double phi = 2.0 * std::atan(std::exp(psi)) - Pi / 2.0;
    double difference = 100.0;
    int steps = 0;
    while (difference > iterationTolerance && steps < maxIterations) {
        ++steps;
        const double phiOld = phi;
        const double sinPhi = std::sin(phi);
        const double psiI = std::log(Tan(phi / 2.0 + Pi / 4.0) *
                                     Power((1.0 - s.e * sinPhi) / (1.0 + s.e * sinPhi), s.e / 2.0));
        phi = phi - std::cos(phi) * (psiI - psi) * (1.0 - s.e2 * sinPhi * sinPhi) / (1.0 - s.e2);
        // Each latitude is turned into arc-seconds before the subtraction.
        difference = std::fabs(phi * 180.0 * 60.0 * 60.0 / Pi - phiOld * 180.0 * 60.0 * 60.0 / Pi);
    }
    return phi;
}

}  // namespace

void StereoToGeo(double a, double invf, double northing, double easting,
                 double& phi, double& lambda)
{
    const ConformalSphere& s = SphereOf(a, invf);
    const double twoRk0 = 2.0 * s.R * k0;
    const double g = s.g, h = s.h;
    const double dE = easting - FE;
    const double dN = northing - FN;
    const double i = std::atan(dE / (h + dN));
    const double j = std::atan(dE / (g - dN)) - i;

    const double Lambda = 2.0 * i + j + lambda0;
    lambda = (Lambda - lambda0) / s.n + lambda0;

    const double chi = s.chi0 + 2.0 * std::atan((dN - dE * Tan(j / 2.0)) / twoRk0);
    const double sinChi = std::sin(chi);
    const double psi = std::log((1.0 + sinChi) / (s.c * (1.0 - sinChi))) / (2.0 * s.n);
    phi = LatitudeFromIsometric(s, psi);
}

}  // namespace krestel
