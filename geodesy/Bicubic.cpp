#include "geodesy/Bicubic.h"

namespace krestel {

void HermiteCoefficients(const double nodes[16], double coefficients[16])
{
    auto z = [nodes](int r, int c) { return nodes[4 * r + c]; };

    // Corner values and derivatives, F[p][q] laid out for the Hermite form:
    // rows f(0,*), f(1,*), fu(0,*), fu(1,*); columns at v = 0, v = 1, then
    // fv / fuv at v = 0, v = 1. One-sided three-point differences towards the
    // inside of the cell, central differences for the cross derivative.
    const double F[4][4] = {
        {z(1, 1), z(2, 1),
         (4 * z(2, 1) - z(3, 1) - 3 * z(1, 1)) / 2, (3 * z(2, 1) - 4 * z(1, 1) + z(0, 1)) / 2},
        {z(1, 2), z(2, 2),
         (4 * z(2, 2) - z(3, 2) - 3 * z(1, 2)) / 2, (3 * z(2, 2) - 4 * z(1, 2) + z(0, 2)) / 2},
        {(4 * z(1, 2) - z(1, 3) - 3 * z(1, 1)) / 2, (4 * z(2, 2) - z(2, 3) - 3 * z(2, 1)) / 2,
         (z(0, 0) + z(2, 2) - z(0, 2) - z(2, 0)) / 4, (z(1, 0) + z(3, 2) - z(1, 2) - z(3, 0)) / 4},
        {(3 * z(1, 2) - 4 * z(1, 1) + z(1, 0)) / 2, (3 * z(2, 2) - 4 * z(2, 1) + z(2, 0)) / 2,
         (z(0, 1) + z(2, 3) - z(0, 3) - z(2, 1)) / 4, (z(1, 1) + z(3, 3) - z(1, 3) - z(3, 1)) / 4},
    };
    // Cubic Hermite basis: the coefficients are M * F * M^T.
    static constexpr double M[4][4] = {
        {1, 0, 0, 0}, {0, 0, 1, 0}, {-3, 3, -2, -1}, {2, -2, 1, 1}};

    double MF[4][4];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q)
            MF[p][q] = M[p][0] * F[0][q] + M[p][1] * F[1][q] + M[p][2] * F[2][q] + M[p][3] * F[3][q];

    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p)
            coefficients[4 * q + p] = MF[p][0] * M[q][0] + MF[p][1] * M[q][1] + MF[p][2] * M[q][2] +
                                      MF[p][3] * M[q][3];
}

double EvaluatePatch(const double coefficients[16], const double powers[16])
{
    double sum = 0.0;
    for (int k = 0; k < 16; ++k)
        sum += coefficients[k] * powers[k];
    return sum;
}

double BicubicInterpolate(const double powers[16], const double nodes[16])
{
    double coefficients[16];
    HermiteCoefficients(nodes, coefficients);
    return EvaluatePatch(coefficients, powers);
}

}  // namespace krestel
