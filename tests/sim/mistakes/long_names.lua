-- Names shown in warnings: cut after 60 characters, not bytes, and no
-- byte that is not UTF-8 printed as it is.
VellResumeGC()
VellSetAnimationSwap(1, "a" .. string.rep("é", 70), "Idle")
VellSetAnimationSwap(1, "\255\254abc" .. string.rep("é", 10), "Idle")
