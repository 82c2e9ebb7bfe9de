module arbor

go 1.19
