# Frame time against triangle count, filled and hidden-line, from bench/results/frames.dat.
set terminal pngcairo size 800,500 font "DejaVu Sans,11"
set output "docs/frame-times.png"
set title "Frame time under the software renderer, one rasteriser thread (640 x 480)"
set xlabel "input triangles"
set ylabel "milliseconds per frame"
set logscale xy
set grid
set key top left
plot "bench/results/frames.dat" using 1:2 with linespoints lw 2 title "filled (refresh)", \
     "" using 1:3 with points pt 6 ps 1.5 title "filled (bare GL loop)", \
     "" using 1:4 with linespoints lw 2 title "hidden-line (refresh)", \
     "" using 1:5 with points pt 6 ps 1.5 title "hidden-line (bare GL loop)"
