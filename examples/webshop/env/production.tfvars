region        = "eu-central-1"
instance_type = "m6i.large"
replicas      = 3
cidr          = "10.40.0.0/16"
