#!/usr/bin/python3
"""krestel on a Dask cluster of two worker processes: the sample layers, as
one GeoDataFrame split into partitions, converted in the workers through a
Transformer made here and through the accessor alone give the doubles of
the same conversion in this process, bit for bit; a vertex outside the grids
comes back here as the same krestel.Error, naming its row.

Usage: dask_test.py DATA_DIR PYTHON_DIR
  PYTHON_DIR: the folder holding the package krestel ("-": Python's own
  path). The workers are processes of their own, started with this
  script's path and arguments.
"""
import logging
import os
import sys
import unittest

DATA, PYTHON_DIR = sys.argv[1:3]
if PYTHON_DIR != "-":
    sys.path.insert(0, PYTHON_DIR)
    os.environ["PYTHONPATH"] = PYTHON_DIR
import geopandas  # noqa: E402
import pandas  # noqa: E402
from shapely.geometry import LineString  # noqa: E402

import krestel  # noqa: E402

GRIDS = os.path.realpath(os.path.join(DATA, "grids"))
OUTSIDE = LineString([(26.1, 44.43), (10.0, 46.0)])  # its second vertex lies west of the grids


def sample_frame():
    """Points with heights, a polygon with heights and a 2D line, in ETRS89,
    indexed from 100."""
    layers = [geopandas.read_file(os.path.join(DATA, "sample", f"{name}_etrs89.shp"))
              for name in ("towns", "parcel", "road")]
    frame = pandas.concat(layers, ignore_index=True)
    frame.index = frame.index + 100
    return frame


# What the workers run: functions of this module, sent by value.
def with_transformer(part, transformer):
    return part.krestel.to(transformer)


def with_codes(part, grid_dir):
    import krestel  # noqa: F401,F811 (gives the worker's GeoDataFrames .krestel)
    return part.krestel.to("EPSG:3844", grid_dir=grid_dir)


class Dask(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Client, LocalCluster
        # The workers' own log of the refusals tested: errors only.
        cls.cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                   silence_logs=logging.ERROR)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def in_workers(self, frame, function, argument, meta):
        import dask.dataframe
        parts = dask.dataframe.from_pandas(frame, npartitions=4)
        return parts.map_partitions(function, argument, meta=meta).compute()

    def ways(self):
        """(name, function run on each partition, its argument)"""
        return [("the accessor alone", with_codes, GRIDS),
                ("a Transformer made here", with_transformer, krestel.Transformer(4258, 3844, grid_dir=GRIDS))]

    def test_partitions_converted_in_the_workers_equal_one_process(self):
        frame = sample_frame()
        want = frame.krestel.to("st70", grid_dir=GRIDS)
        worker_pids = set(self.client.run(os.getpid).values())
        self.assertEqual(len(worker_pids - {os.getpid()}), 2)
        for name, function, argument in self.ways():
            with self.subTest(way=name):
                got = self.in_workers(frame, function, argument, want.iloc[:0])
                self.assertIsInstance(got, geopandas.GeoDataFrame)
                self.assertEqual(got.crs.to_epsg(), 3844)
                self.assertEqual([g.wkb for g in got.geometry], [g.wkb for g in want.geometry])
                pandas.testing.assert_frame_equal(pandas.DataFrame(got.drop(columns="geometry")),
                                                  pandas.DataFrame(want.drop(columns="geometry")))

    def test_a_refused_vertex_comes_back_as_its_error_naming_the_row(self):
        frame = sample_frame()
        frame.loc[110, "geometry"] = OUTSIDE
        with self.assertRaises(krestel.OutsideGridError) as here:
            frame.krestel.to("st70", grid_dir=GRIDS)
        for name, function, argument in self.ways():
            with self.subTest(way=name):
                with self.assertRaises(krestel.Error) as raised:
                    self.in_workers(frame, function, argument, frame.iloc[:0])
                error = raised.exception
                self.assertIs(type(error), krestel.OutsideGridError)
                self.assertEqual((error.code, error.index, error.message),
                                 ("outside_grid", 110, here.exception.message))
                self.assertEqual(str(error), str(here.exception))
                self.assertIn("row 110", str(error))


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
