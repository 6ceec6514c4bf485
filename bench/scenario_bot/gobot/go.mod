module gobot

go 1.19
