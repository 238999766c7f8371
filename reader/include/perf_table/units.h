/* Unit constants shared by the table tool, the viewer, the reader and the
 * calculator. Plain macros, so that C and C++ code alike can use them in
 * constant expressions. */
#ifndef PERF_TABLE_UNITS_H
#define PERF_TABLE_UNITS_H

/* Standard gravity, m/s^2: the table's Isp is the exit velocity over this. */
#define PT_G0 9.80665

/* One standard atmosphere, Pa (1.01325 bar); the table's exit pressure unit. */
#define PT_ATM_PA 101325.0

/* One pound-force per square inch, Pa: 0.45359237 kg * 9.80665 m/s^2 / (0.0254 m)^2.
 * The table's chamber pressure unit. */
#define PT_PSI_PA 6894.757293168361

/* Feet in a metre: 1/0.3048 rounded to the nearest binary64. The table holds
 * C* in ft/s: the calculator's m/s times this. */
#define PT_FEET_PER_METRE 3.2808398950131235

#endif
